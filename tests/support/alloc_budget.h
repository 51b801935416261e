// Test support: an allocation budget for the whole process, to make memory
// run out where a test wants it to. Linking alloc_budget.cc replaces the
// global operator new and delete; with a budget set, an allocation that
// would take the bytes held through operator new past it throws
// std::bad_alloc. Works the same with and without AddressSanitizer.
#pragma once

#include <cstddef>

namespace test_support {

// The bytes held now through operator new.
size_t allocated_bytes();

// The allocations made through operator new so far.
size_t allocation_count();

// From now on allocations may hold at most `bytes` in all; 0 lifts the budget.
void set_allocation_budget(size_t bytes);

}  // namespace test_support
