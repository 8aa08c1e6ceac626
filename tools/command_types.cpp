// Build-time tool: prints the page's command types (ui/src/lib/commandTable.ts)
// as the native command registry declares them.

#include <iostream>

#include "bridge/registry.hpp"

int main() { std::cout << ta::bridge::page_command_types(ta::bridge::command_table()); }
