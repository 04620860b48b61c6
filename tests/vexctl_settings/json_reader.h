// A small JSON reader for checking vexctl's --json output: objects, arrays,
// strings (with the escapes vexctl writes), integers, true, false, null.
#ifndef VEXTEST_JSON_READER_H
#define VEXTEST_JSON_READER_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace jsontest {

// Turns one JSON text into a tree of Value objects that tests query by member name. Parse gives
// the text to a Reader, whose recursive parse walks it once with a single position and builds
// nested values from the inside out. Malformed text throws std::runtime_error, and so does asking
// a Value for a member it lacks. The field that goes with kind is filled and the others keep their
// defaults, so text read from a number is just empty.
struct Value {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    int64_t number = 0;
    std::string text;
    std::vector<Value> items;
    // Sorted by key, so the document's member order is lost, and a key given twice keeps its later
    // value.
    std::map<std::string, Value> members;

    bool has(const std::string &k) const { return kind == kObject && members.count(k) != 0; }
    // The member `k`; throws when this is no object or has no such member.
    const Value &operator[](const std::string &k) const {
        auto it = members.find(k);
        if (kind != kObject || it == members.end())
            throw std::runtime_error("no member " + k);
        return it->second;
    }
    bool isNull() const { return kind == kNull; }
};

class Reader {
public:
    explicit Reader(const std::string &s) : s_(s) {}

    // The one value of the text (surrounding whitespace allowed); throws
    // std::runtime_error on anything else.
    Value parseDocument() {
        Value v = parse();
        skip();
        // For "[1] x" the value ends at 3, skip moves to 4, and the size is 5, so the text is
        // rejected.
        if (i_ != s_.size())
            fail("trailing text");
        return v;
    }

private:
    [[noreturn]] void fail(const char *what) {
        throw std::runtime_error(std::string(what) + " at " + std::to_string(i_) + " in: " + s_);
    }
    void skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    // Whitespace before the character is consumed even when the character does not match.
    bool take(char c) {
        skip();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c))
            fail("unexpected character");
    }
    // Skips no whitespace itself, and the position must not be past the end, or compare throws;
    // parse ensures both. A remainder shorter than the word simply does not match.
    bool word(const char *w) {
        size_t n = strlen(w);
        if (s_.compare(i_, n, w) == 0) {
            i_ += n;
            return true;
        }
        return false;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size())
                fail("open escape");
            char e = s_[i_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i_ + 4 > s_.size())
                    fail("short \\u");
                unsigned cp = (unsigned)strtoul(s_.substr(i_, 4).c_str(), nullptr, 16);
                i_ += 4;
                if (cp >= 0x80)
                    fail("\\u beyond ASCII");
                out += char(cp);
                break;
            }
            // Covers the escapes that stand for themselves, such as \" and \\.
            default: out += e;
            }
        }
        if (i_ >= s_.size())
            fail("open string");
        ++i_;
        return out;
    }
    Value parse() {
        skip();
        if (i_ >= s_.size())
            fail("no value");
        Value v;
        char c = s_[i_];
        if (c == '{') {
            ++i_;
            v.kind = Value::kObject;
            // The empty object must be handled here, since the loop demands a member after each
            // comma; that also makes {"a":1,} fail.
            if (take('}'))
                return v;
            do {
                skip();
                std::string k = string();
                expect(':');
                v.members[k] = parse();
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++i_;
            v.kind = Value::kArray;
            if (take(']'))
                return v;
            do
                v.items.push_back(parse());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Value::kString;
            v.text = string();
        } else if (word("true")) {
            v.kind = Value::kBool;
            v.boolean = true;
        } else if (word("false")) {
            v.kind = Value::kBool;
        } else if (word("null")) {
            v.kind = Value::kNull;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // Integers only: 1.5 stops at the point with 1, and the caller then rejects the rest.
            size_t start = i_++;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                ++i_;
            v.kind = Value::kNumber;
            v.number = strtoll(s_.substr(start, i_ - start).c_str(), nullptr, 10);
        } else {
            fail("unexpected character");
        }
        return v;
    }

    // A reference, not a copy: the text must outlive the Reader.
    const std::string &s_;
    size_t i_ = 0;
};

inline Value Parse(const std::string &text) { return Reader(text).parseDocument(); }

} // namespace jsontest

#endif
