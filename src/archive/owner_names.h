// The owner and group of a listed entry as ls -l and tar tv show them: the
// name the system's user and group databases give the number, or the
// number when there is none.  Each number is looked up once per run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace zerva {

class OwnerNames {
public:
    // "root", or "1234" for a uid no user has.
    const std::string& user(uint32_t uid);
    // "staff", or "1234" for a gid no group has.
    const std::string& group(uint32_t gid);

private:
    std::unordered_map<uint32_t, std::string> users_, groups_;
};

}  // namespace zerva
