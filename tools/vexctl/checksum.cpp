#include "tools/vexctl/checksum.h"

#include <string.h>

#include "ini/Cmd5vex.h"
#include "ini/CveIniMgr.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"

namespace vexctl {
namespace {

std::string Hex(const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

} // namespace

bool FileExists(const std::string &path) {
    struct stat st;
    return plat_stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadAll(const std::string &path, std::string &bytes) {
    FILE *f = plat_fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = plat_fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    bool ok = !ferror(f);
    plat_fclose(f);
    return ok;
}

ChecksumCheck CheckAgainstCompanion(const std::string &path) {
    ChecksumCheck check;
    std::string bytes;
    bool readable = ReadAll(path, bytes);
    uint8_t actual[Cmd5vex::kDigestSize];
    if (readable) {
        Cmd5vex::Digest(bytes.data(), bytes.size(), actual);
        check.actual = Hex(actual, sizeof actual);
    }
    std::u16string wide = Wide(path);
    uint8_t *stored = nullptr;
    HRESULT hr = ReadChecksumFile(wide.c_str(), &stored);
    if (hr == 1) {
        check.status = ChecksumCheck::kNoCompanion;
    } else if (FAILED(hr) || !stored) {
        check.status = ChecksumCheck::kShortCompanion;
    } else {
        memcpy(check.storedBytes, stored, sizeof check.storedBytes);
        bool placeholder = memcmp(stored, "0000000000000000", 16) == 0;
        check.stored = placeholder ? "0000000000000000 (placeholder)" : Hex(stored, 16);
        if (!readable)
            check.status = ChecksumCheck::kUnreadable;
        else
            check.status = memcmp(stored, actual, 16) == 0 ? ChecksumCheck::kValid : ChecksumCheck::kMismatch;
    }
    delete[] stored;
    return check;
}

const char *StatusName(ChecksumCheck::Status status) {
    switch (status) {
    case ChecksumCheck::kValid: return "valid";
    case ChecksumCheck::kMismatch: return "mismatch";
    case ChecksumCheck::kNoCompanion: return "no companion";
    case ChecksumCheck::kShortCompanion: return "short companion";
    default: return "unreadable";
    }
}

} // namespace vexctl
