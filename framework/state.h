// Managed state: values the application registers once, by type, and every
// handler reaches through the application handle.
//
//   builder.manage(std::make_shared<Locked<TrayState>>(...));
//   ...
//   auto& tray = app.state<Locked<TrayState>>();
//
// Registering a second value of a type, or asking for a type that was never
// registered, is a programming error: the process ends with a message naming
// the type.
#pragma once

#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace framework {

class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) duplicate(typeid(T).name());
  }

  template <class T>
  T& get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) missing(typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

  template <class T>
  bool has() const {
    return values_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  [[noreturn]] static void duplicate(const char* type);
  [[noreturn]] static void missing(const char* type);

  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace framework
