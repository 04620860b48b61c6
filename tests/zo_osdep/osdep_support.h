// Small helpers shared by the OS-layer tests.
#ifndef VEXTEST_ZO_OSDEP_SUPPORT_H
#define VEXTEST_ZO_OSDEP_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zo/kel/Exceptions.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/Vector.h"

namespace osdeptest {

// ASCII text as a wide string and back.
inline zo::kel::String W(const std::string &s) { return zo::kel::String(s.c_str()); }
inline std::string N(const zo::kel::String &s) { return std::string(zo::kel::String8(s.c_str()).c_str()); }

inline std::vector<std::string> Strings(const zo::kel::Vector<zo::kel::String> &v) {
    std::vector<std::string> out;
    for (zo::kel::Vector<zo::kel::String>::size_type i = 0; i < v.size(); ++i)
        out.push_back(N(v[i]));
    return out;
}

// Runs `body` and returns the PosixError it throws; fails the test if it
// throws nothing or something else.
template <typename Body>
zo::kel::osdep::PosixError CatchPosixError(Body body) {
    try {
        body();
    } catch (const zo::kel::osdep::PosixError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "expected PosixError, got " << e.what();
        return zo::kel::osdep::PosixError("other exception", -1);
    }
    ADD_FAILURE() << "expected PosixError, nothing thrown";
    return zo::kel::osdep::PosixError("nothing thrown", -1);
}

} // namespace osdeptest

#endif
