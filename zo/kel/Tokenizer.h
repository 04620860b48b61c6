/*
 * Splits 8-bit text at any of a set of delimiter characters.
 *
 * The tokenizer keeps its own copies of the text and the delimiters. On
 * construction and after each token it moves past the delimiters that
 * follow: all of them, or with keepEmpty exactly one, so that two adjacent
 * delimiters give an empty token. (Delimiters at the very start are skipped
 * the same way, and a delimiter at the very end gives no empty token.)
 *
 *     Tokenizer t("a,,b", ",", true);   // "a", "", "b"
 *     Tokenizer t("a,,b", ",", false);  // "a", "b"
 */
#ifndef ZO_KEL_TOKENIZER_H
#define ZO_KEL_TOKENIZER_H

#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {

class Tokenizer {
public:
    // Null text or delimiters count as empty.
    Tokenizer(const char *text, const char *delimiters, bool keepEmpty = false);

    // True while a token remains.
    bool hasMoreTokens() const { return position_ < length_; }
    // The next token into `token`; false (token untouched) when used up.
    bool nextToken(String8 &token);
    // The next token; empty when used up.
    String8 nextToken();

private:
    bool isDelimiter(char c) const;
    void skipDelimiters();

    String8 text_;
    String8 delimiters_;
    bool keepEmpty_;
    String8::size_type position_;
    String8::size_type length_;
};

} // namespace kel
} // namespace zo

#endif
