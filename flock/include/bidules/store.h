// Zeroed storage for the flock's large tables. Beyond a few megabytes it comes
// straight from the system, in pages that start as zeros (no clearing pass),
// and asks for huge pages: a random read of a large grid then misses one page
// table entry less.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

// Bytes of the system's zeroed memory; null when it cannot be had.
void* AllocateZeroed(size_t bytes);
void FreeZeroed(void* p, size_t bytes);

// Items copied by their bytes: for plain records only.
template <typename T> class TStore {
  public:
    TStore() = default;
    // A copy is a store of its own with the same items.
    TStore(const TStore& o) { CopyFrom(o); }
    TStore& operator=(const TStore& o) {
        if (this != &o) {
            TStore copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    TStore(TStore&& o) noexcept : Data(o.Data), Size(o.Size) { o.Data = nullptr, o.Size = 0; }
    TStore& operator=(TStore&& o) noexcept {
        if (this != &o) {
            Release();
            Data = o.Data;
            Size = o.Size;
            o.Data = nullptr;
            o.Size = 0;
        }
        return *this;
    }
    ~TStore() { Release(); }

    // Room for n items, every one zero; throws std::bad_alloc when there is none.
    void AssignZeroed(size_t n);
    void Release() {
        if (Data != nullptr)
            FreeZeroed(Data, Size * sizeof(T));
        Data = nullptr;
        Size = 0;
    }

    T* data() { return Data; }
    const T* data() const { return Data; }
    size_t size() const { return Size; }
    T& operator[](size_t k) { return Data[k]; }
    const T& operator[](size_t k) const { return Data[k]; }
    T* begin() { return Data; }
    T* end() { return Data + Size; }
    const T* begin() const { return Data; }
    const T* end() const { return Data + Size; }

  private:
    void CopyFrom(const TStore& o) {
        if (o.Size == 0)
            return;
        void* p = AllocateZeroed(o.Size * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        std::memcpy(p, o.Data, o.Size * sizeof(T));
        Data = static_cast<T*>(p);
        Size = o.Size;
    }

    T* Data = nullptr;
    size_t Size = 0;
};

template <typename T> void TStore<T>::AssignZeroed(size_t n) {
    Release();
    if (n == 0)
        return;
    void* p = AllocateZeroed(n * sizeof(T));
    if (p == nullptr)
        throw std::bad_alloc();
    Data = static_cast<T*>(p);
    Size = n;
}
