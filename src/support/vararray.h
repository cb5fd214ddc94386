// VarArray: a growable array of borrowed pointers.  When full, the slot
// count becomes (3 * slots + 150) / 2 (75 for an empty array).  It never
// owns what the pointers point to.
#pragma once

class VarArray {
 public:
  VarArray() = default;
  VarArray(const VarArray&) = delete;
  VarArray& operator=(const VarArray&) = delete;
  ~VarArray();

  int Count() const { return used_; }
  int Allocated() const { return slots_; }
  void* Get(int i) const { return (i >= 0 && i < used_) ? elems_[i] : nullptr; }
  void Put(void* p);                  // appends
  void Set(int i, void* p) { elems_[i] = p; }
  void* Remove(int i);                // shifts later elements down
  void SetCount(int n) { used_ = n; } // n <= Count()
  void Clear() { used_ = 0; }
  void Exchange(int i, int j) { void* t = elems_[i]; elems_[i] = elems_[j]; elems_[j] = t; }

 private:
  void Grow();
  int slots_ = 0;
  int used_ = 0;
  void** elems_ = nullptr;
};
