// Small blocking I/O helpers on raw descriptors. Failures are errno values,
// so each caller can word its own message around os_error_text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace cinderwick {

// Writes every byte, continuing after partial writes and EINTR.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view bytes);

// Reads exactly `size` bytes into `buffer`. End of input before that is
// reported as the error `end_of_input_error` (returned as-is).
[[nodiscard]] std::expected<void, int> read_exact(int fd, char* buffer, std::size_t size, int end_of_input_error);

// Reads up to `size` bytes at `offset` into `buffer`, continuing after
// short reads and EINTR: the count read, short only at the end of the file.
[[nodiscard]] std::expected<std::size_t, int> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset);

// The whole content of an already opened descriptor.
[[nodiscard]] std::expected<std::string, int> read_to_end(int fd);

// The whole content of the file at `path` (symbolic links followed).
[[nodiscard]] std::expected<std::string, int> read_whole_file(const std::string& path);

// Forces a descriptor's contents to stable storage (F_FULLFSYNC where it
// exists, fsync otherwise), repeating the call after EINTR.
[[nodiscard]] std::expected<void, int> flush_to_storage_of(int fd);

// Forces a folder's entries (names created, renamed or removed in it) to
// stable storage.
[[nodiscard]] std::expected<void, int> flush_folder_to_storage(const std::string& folder);

}  // namespace cinderwick
