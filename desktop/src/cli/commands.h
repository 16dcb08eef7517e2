// What each subcommand does, in the one shape the subcommand table holds.
//
// Every command runs on the runtime that `main` built after parsing; the
// asynchronous ones are driven to completion on it, the others ignore it.
// `name` is the subcommand's `NAME` argument, empty for those without one.
// A command's failure comes back as its error; an exception escaping an
// asynchronous command becomes an error too, so that `main` only reports.
#pragma once

#include <string>

#include "error.h"

namespace sarvel {

class Runtime;

using CommandHandler = Result<void> (*)(Runtime& runtime, const std::string& name);

Result<void> serve_command(Runtime& runtime, const std::string& name);
Result<void> setup_command(Runtime& runtime, const std::string& name);
Result<void> init_command(Runtime& runtime, const std::string& name);
Result<void> uninstall_command(Runtime& runtime, const std::string& name);
Result<void> status_command(Runtime& runtime, const std::string& name);
Result<void> diagnose_command(Runtime& runtime, const std::string& name);
Result<void> skill_command(Runtime& runtime, const std::string& name);
Result<void> hook_command(Runtime& runtime, const std::string& name);

}  // namespace sarvel
