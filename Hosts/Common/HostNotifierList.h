// Registrations by index, as the IDE keeps its notifiers: Add returns the index that Remove takes. Delivery walks
// the registrations held when it began and skips any that were removed meanwhile, so a notifier may remove itself
// (or another) from inside its own call. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <vector>

namespace Host {

template <class T> class TNotifierList {
public:
  // Indexes start at 0 and are never given twice.
  int Add(std::shared_ptr<T> item) {
    const int index = FNext++;
    FItems.emplace(index, std::move(item));
    return index;
  }
  // False when the index is not held (never given, or removed already).
  bool Remove(int index) { return FItems.erase(index) != 0; }
  std::size_t Count() const { return FItems.size(); }
  // Drops every registration without calling it (the host goes while a plug-in still holds some).
  void Clear() { FItems.clear(); }

  // Calls f(item) for every registration in index order; items added during the walk wait for the next one.
  template <class F> void ForEach(F &&f) {
    std::vector<int> indexes;
    indexes.reserve(FItems.size());
    for (const auto &entry : FItems)
      indexes.push_back(entry.first);
    for (const int index : indexes) {
      const auto it = FItems.find(index);
      if (it == FItems.end())
        continue;
      const std::shared_ptr<T> item = it->second; // alive for the call, also when it removes itself
      f(*item);
    }
  }

private:
  std::map<int, std::shared_ptr<T>> FItems;
  int FNext = 0;
};

} // namespace Host
