// The Windows program's global allocation functions.
//
// The runtime's operator new throws std::bad_alloc when memory runs out.
// Nothing in the program catches it, so the throw ends in std::terminate;
// but the throw alone links the whole exception runtime and the unwinder
// that it needs (some 30 KB), whose tables keep every function of them.
// Running out of memory ends the program here as the throw would, and the
// exception runtime stays out. With no new handler ever set, the runtime's
// operator new would not have retried either.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  std::abort();
}

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }
