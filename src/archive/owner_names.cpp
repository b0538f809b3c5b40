// Looking up owner names with the reentrant calls (getpwuid_r, getgrgid_r),
// the buffer grown while the call says it is too small.
#include "archive/owner_names.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/printable_name.h"

namespace zerva {

namespace {

constexpr size_t firstBufferSize = 1024;
constexpr size_t largestBufferSize = size_t(1) << 20;

// The name `lookUp` finds for `id`, or the number.  `lookUp` returns the
// reentrant call's result and sets `name` when it found one.
template <typename LookUp>
std::string nameOf(uint32_t id, LookUp lookUp) {
    std::vector<char> buffer(firstBufferSize);
    for (;;) {
        const char* name = nullptr;
        const int error = lookUp(buffer, name);
        if (error == 0 && name) return printableName(name);
        if (error != ERANGE || buffer.size() >= largestBufferSize) break;
        buffer.resize(buffer.size() * 2);
    }
    return std::to_string(id);
}

}  // namespace

const std::string& OwnerNames::user(uint32_t uid) {
    const auto known = users_.find(uid);
    if (known != users_.end()) return known->second;
    std::string name = nameOf(uid, [uid](std::vector<char>& buffer, const char*& found) {
        struct passwd entry;
        struct passwd* result = nullptr;
        const int error = getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &result);
        if (result) found = result->pw_name;
        return error;
    });
    return users_.emplace(uid, std::move(name)).first->second;
}

const std::string& OwnerNames::group(uint32_t gid) {
    const auto known = groups_.find(gid);
    if (known != groups_.end()) return known->second;
    std::string name = nameOf(gid, [gid](std::vector<char>& buffer, const char*& found) {
        struct group entry;
        struct group* result = nullptr;
        const int error = getgrgid_r(gid_t(gid), &entry, buffer.data(), buffer.size(), &result);
        if (result) found = result->gr_name;
        return error;
    });
    return groups_.emplace(gid, std::move(name)).first->second;
}

}  // namespace zerva
