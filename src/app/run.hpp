#pragma once

namespace ta {

// Starts the application and runs it until it ends; never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace ta
