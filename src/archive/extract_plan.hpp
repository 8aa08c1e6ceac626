#pragma once
// How extraction shares an archive's entries among its workers, by their
// names folded as a case-insensitive disk sees them (folded_entry_steps, in
// zip_extract.hpp, is defined beside the plan).

#include <zip.h>

#include <vector>

namespace ta::archive {

// Splits the entry numbers among up to `workers` lists, each in central-
// directory order. Entries that may write the same file share a list, so the
// later of two names still wins. When one entry's file may be another's
// folder, or a safe name steps back up, the order between different names
// matters and a single list keeps it. Lists are balanced by unpacked size.
std::vector<std::vector<zip_uint64_t>> plan_workers(zip_t* archive, unsigned workers);

}  // namespace ta::archive
