// The growable array that holds a workload's draw data. It keeps the part of
// the std::vector interface the renderer uses and adds append(), the way the
// emulated RSP and RDP add a block they have built (a vertex load, a call's
// triangle indices): a capacity test and an inline copy, where a vector's
// range insert runs its general path and a call into the C library for every
// block. The elements are plain records (trivially copyable); storage is kept
// by clear() and grows geometrically.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Veltra {

namespace detail {

template <size_t N>
inline void moveDrawBytes(uint8_t* dst, const uint8_t* src) {
    uint8_t block[N];
    __builtin_memcpy(block, src, N);
    __builtin_memcpy(dst, block, N);
}

// Out of line: large blocks are rare, and the inline paths stay small.
[[gnu::noinline]] inline void copyLargeDrawBytes(uint8_t* dst, const uint8_t* src, size_t count) {
    std::memcpy(dst, src, count);
}

} // namespace detail

// Copies count bytes between buffers that do not overlap, reading and writing
// nothing outside either. Blocks up to 256 bytes move inline in 16-byte steps,
// the last step ending at the last byte (it may overlap the step before);
// larger ones go to memcpy.
inline void copyDrawBytes(void* dst, const void* src, size_t count) {
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (count > 256) {
        detail::copyLargeDrawBytes(d, s, count);
    } else if (count >= 16) {
        for (size_t offset = 0; offset + 16 < count; offset += 16) {
            detail::moveDrawBytes<16>(d + offset, s + offset);
        }
        detail::moveDrawBytes<16>(d + count - 16, s + count - 16);
    } else if (count >= 8) {
        detail::moveDrawBytes<8>(d, s);
        detail::moveDrawBytes<8>(d + count - 8, s + count - 8);
    } else if (count >= 4) {
        detail::moveDrawBytes<4>(d, s);
        detail::moveDrawBytes<4>(d + count - 4, s + count - 4);
    } else if (count >= 2) {
        detail::moveDrawBytes<2>(d, s);
        detail::moveDrawBytes<2>(d + count - 2, s + count - 2);
    } else if (count == 1) {
        d[0] = s[0];
    }
}

template <typename T>
class DrawArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "draw data holds plain records");

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    DrawArray() = default;
    DrawArray(std::initializer_list<T> values) { append(values.begin(), values.size()); }
    DrawArray(const DrawArray& other) { append(other.data(), other.size()); }
    DrawArray(DrawArray&& other) noexcept
        : first(std::exchange(other.first, nullptr)), last(std::exchange(other.last, nullptr)),
          limit(std::exchange(other.limit, nullptr)) {}
    ~DrawArray() { deallocate(first); }

    DrawArray& operator=(const DrawArray& other) {
        if (this != &other) {
            clear();
            append(other.data(), other.size());
        }
        return *this;
    }
    DrawArray& operator=(DrawArray&& other) noexcept {
        if (this != &other) {
            deallocate(first);
            first = std::exchange(other.first, nullptr);
            last = std::exchange(other.last, nullptr);
            limit = std::exchange(other.limit, nullptr);
        }
        return *this;
    }

    size_t size() const { return size_t(last - first); }
    size_t capacity() const { return size_t(limit - first); }
    bool empty() const { return first == last; }

    T* data() { return first; }
    const T* data() const { return first; }
    T* begin() { return first; }
    T* end() { return last; }
    const T* begin() const { return first; }
    const T* end() const { return last; }
    const T* cbegin() const { return first; }
    const T* cend() const { return last; }

    T& operator[](size_t index) { return first[index]; }
    const T& operator[](size_t index) const { return first[index]; }
    T& front() { return *first; }
    const T& front() const { return *first; }
    T& back() { return last[-1]; }
    const T& back() const { return last[-1]; }

    // Keeps the storage.
    void clear() { last = first; }

    void reserve(size_t count) {
        if (count > capacity()) {
            reallocate(count);
        }
    }

    // New elements are value-initialised, as a vector's are.
    void resize(size_t count) { resize(count, T()); }
    void resize(size_t count, const T& value) {
        if (count > size()) {
            // The value may live in this array: copy it before the storage
            // moves. In locals, the loop also need not read the value and
            // the bounds again after every store (a byte store may alias
            // anything).
            const T fill = value;
            reserveFor(count - size());
            T* const end = first + count;
            for (T* element = last; element != end; ++element) {
                ::new (static_cast<void*>(element)) T(fill);
            }
        }
        last = first + count;
    }

    void assign(size_t count, const T& value) {
        clear();
        resize(count, value);
    }
    void assign(std::initializer_list<T> values) {
        clear();
        append(values.begin(), values.size());
    }
    void assign(const T* begin, const T* end) {
        clear();
        append(begin, size_t(end - begin));
    }

    void push_back(const T& value) {
        if (last == limit) {
            // The value may live in this array: copy it before the storage moves.
            const T copy = value;
            grow(1);
            ::new (static_cast<void*>(last)) T(copy);
        } else {
            ::new (static_cast<void*>(last)) T(value);
        }
        ++last;
    }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        reserveFor(1);
        T* element = ::new (static_cast<void*>(last)) T(std::forward<Args>(args)...);
        ++last;
        return *element;
    }

    void pop_back() { --last; }

    // resize() for a caller that writes every new element itself: they are
    // not initialised first.
    void resizeForOverwrite(size_t count) {
        if (count > size()) {
            reserveFor(count - size());
        }
        last = first + count;
    }

    // Appends count elements copied from values, which must not lie in this
    // array.
    void append(const T* values, size_t count) {
        reserveFor(count);
        copyDrawBytes(last, values, count * sizeof(T));
        last += count;
    }

    friend bool operator==(const DrawArray& a, const DrawArray& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const DrawArray& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    void reserveFor(size_t extra) {
        if (size_t(limit - last) < extra) {
            grow(extra);
        }
    }

    // Twice the capacity, or what the new elements need if that is more.
    [[gnu::noinline]] void grow(size_t extra) { reallocate(std::max(2 * capacity(), size() + extra)); }

    void reallocate(size_t count) {
        T* block = static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(alignof(T))));
        const size_t used = size();
        if (used != 0) {
            std::memcpy(static_cast<void*>(block), static_cast<const void*>(first), used * sizeof(T));
        }
        deallocate(first);
        first = block;
        last = block + used;
        limit = block + count;
    }

    static void deallocate(T* block) {
        if (block != nullptr) {
            ::operator delete(static_cast<void*>(block), std::align_val_t(alignof(T)));
        }
    }

    T* first = nullptr;
    T* last = nullptr;
    T* limit = nullptr;
};

} // namespace Veltra
