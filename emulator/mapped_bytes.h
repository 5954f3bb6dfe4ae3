// Copies between a card image's shared mapping and the process's own memory
// that survive the image being cut short under the mapping.
//
// On Linux any process may shorten a file that another has mapped, whatever
// locks it holds; a page of the mapping wholly past the new end of the file
// then raises SIGBUS when touched. These copies run under a recovery point:
// such a SIGBUS, raised inside one of them on the calling thread, makes the
// copy return false instead of ending the process, at no cost to a copy that
// does not fault (no system call). The handler is installed when the first
// copy is made and passes every other SIGBUS on to the disposition it found.
// Bytes past the end of the file on the file's last page read as zeros and
// do not fault: a caller that must know whether bytes are in the file probes
// with MappedPageReadable.
//
// On Windows a mapped file cannot be shortened (SetEndOfFile refuses), so
// the copies are plain copies that always succeed.
//
// Thread rules: any thread; each thread has its own recovery point.
#ifndef KESTRUN_EMULATOR_MAPPED_BYTES_H_
#define KESTRUN_EMULATOR_MAPPED_BYTES_H_

#include <cstddef>

namespace kestrun {

// Copies `size` bytes from `from` to `to`, either of which may lie in a
// file mapping. False when a mapped page was gone: `to` may then hold part
// of the bytes.
bool CopyMappedBytes(void* to, const void* from, std::size_t size);
// Sets `size` bytes at `to`, in a file mapping, to `value`. False as above.
bool FillMappedBytes(void* to, unsigned char value, std::size_t size);
// Whether the mapped byte at `at` can be read: true says the file reaches
// past the start of the page that holds it. `at` must be the first byte of a
// page (MappedPageSize) inside the mapping.
bool MappedPageReadable(const void* at);
// The size of the system's memory pages.
std::size_t MappedPageSize();

// Tells the system that the `size` mapped bytes at `at` are touched here and
// there, a few at a time: a touch then brings in its own page and not the
// pages around it (card memory moves through positional reads and writes).
void AdviseScatteredAccess(void* at, std::size_t size);

}  // namespace kestrun

#endif  // KESTRUN_EMULATOR_MAPPED_BYTES_H_
