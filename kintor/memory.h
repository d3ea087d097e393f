// Memory that comes from the system rather than the heap: the one place that maps pages.
#ifndef KINTOR_MEMORY_H_
#define KINTOR_MEMORY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace kintor {

// A block of memory for an array. The first touch of a fresh page of memory is what a fresh
// set spends most of its time on otherwise, one fault for every 4 KiB page: so a block of 4 KiB
// to 1 MiB is cut from huge pages that a pool keeps for reuse, and a larger one is a mapping of
// its own that reserves room to grow in place (pages come as they are touched), aligned to a huge
// page; both are marked for huge pages, and the pool keeps a few freed mappings for the next set.
// Where the system maps no huge pages, they fill page by page as the heap would. A small block,
// or one the system will not map, comes from the heap (operator new).
struct Block {
  enum Kind { kHeap, kPooled, kMapped };
  void* data = nullptr;
  size_t bytes = 0;  // usable, at least as many as asked for
  Kind kind = kHeap;
};

// A block of at least `bytes` bytes; throws std::bad_alloc when there is none.
Block allocate_block(size_t bytes);
void free_block(const Block& block) noexcept;

// A growing array of plain values in blocks from allocate_block: the set's tables and lists.
template <typename T>
class Array {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Array() = default;
  Array(const Array& other) { append(other.data(), other.size()); }
  Array(Array&& other) noexcept { swap(other); }
  Array& operator=(Array other) noexcept {
    swap(other);
    return *this;
  }
  ~Array() { free_block(block_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return block_.bytes / sizeof(T); }
  T* data() { return static_cast<T*>(block_.data); }
  const T* data() const { return static_cast<const T*>(block_.data); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }

  void reserve(size_t count) {
    if (count <= capacity()) return;
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    move_to(allocate_block(count * sizeof(T)));
  }
  void push_back(const T& value) {
    if (size_ == capacity()) grow(size_ + 1);
    data()[size_++] = value;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  // Counts the first `count` values as the array's, which the caller has written into the room
  // that reserve() made: `count` is at most capacity().
  void set_size(size_t count) { size_ = count; }
  void assign(size_t count, const T& value) {
    clear();
    reserve(count);
    std::fill_n(data(), count, value);
    size_ = count;
  }
  void append(const T* values, size_t count) {
    if (count == 0) return;
    if (capacity() - size_ < count) grow(size_ + count);
    std::memcpy(data() + size_, values, count * sizeof(T));
    size_ += count;
  }
  void swap(Array& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(size_, other.size_);
  }

 private:
  // Doubling, so that a long run of additions copies each value a few times only.
  void grow(size_t count) { reserve(std::max({count, 2 * capacity(), size_t{8}})); }
  void move_to(const Block& block) noexcept {
    if (size_ > 0) std::memcpy(block.data, block_.data, size_ * sizeof(T));
    free_block(block_);
    block_ = block;
  }

  Block block_;
  size_t size_ = 0;
};

}  // namespace kintor

#endif  // KINTOR_MEMORY_H_
