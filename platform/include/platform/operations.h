// The platform's page operations, by name. The permission table of the program
// (config/) refers to these names; the page-API modules call them.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Every operation the platform offers to pages, permitted or not.
const std::vector<std::string>& operation_catalogue();

}  // namespace platform
