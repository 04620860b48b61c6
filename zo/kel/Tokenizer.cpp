/*
 * Splits text with one cursor, position_, which between calls rests on the start of the next token
 * or at length_.
 */
#include "zo/kel/Tokenizer.h"

#include <string.h>

namespace zo {
namespace kel {

// length_ is read from text_, so text_ must stay declared before it.
Tokenizer::Tokenizer(const char *text, const char *delimiters, bool keepEmpty)
    : text_(text), delimiters_(delimiters), keepEmpty_(keepEmpty), position_(0),
      length_(text_.length()) {
    skipDelimiters();
}

bool Tokenizer::isDelimiter(char c) const {
    // memchr, not strchr: the terminator is no delimiter.
    return memchr(delimiters_.c_str(), c, delimiters_.length()) != nullptr;
}

void Tokenizer::skipDelimiters() {
    if (keepEmpty_) {
        if (position_ < length_ && isDelimiter(text_[position_]))
            ++position_;
        return;
    }
    while (position_ < length_ && isDelimiter(text_[position_]))
        ++position_;
}

bool Tokenizer::nextToken(String8 &token) {
    if (!hasMoreTokens())
        return false;
    String8::size_type start = position_;
    while (position_ < length_ && !isDelimiter(text_[position_]))
        ++position_;
    // With keepEmpty, "a,,b" starts the second call at 2, on a comma: the length is 0, and the
    // skip moves to 3.
    token.assign(text_.c_str() + start, position_ - start);
    skipDelimiters();
    return true;
}

String8 Tokenizer::nextToken() {
    String8 token;
    // The result is dropped, so a used-up text and a kept empty token look the same here.
    nextToken(token);
    return token;
}

} // namespace kel
} // namespace zo
