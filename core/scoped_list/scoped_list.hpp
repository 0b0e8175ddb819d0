#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace zelmor {

// A read-only list that may name what it was computed for: the signed-in user's id for account
// lists, the account's id for server lists. A list without a scope is a plain list. Consumers
// compare the scope with the current user or account before using the items, so a list that a
// state holder still keeps from someone else is never taken for theirs. There is no way to
// change the items after construction; every change builds a new list.
template <typename T>
class ScopedList {
 public:
  ScopedList() = default;
  explicit ScopedList(QList<T> items, std::optional<QString> scope = std::nullopt)
      : items_(std::move(items)), scope_(std::move(scope)) {}

  static ScopedList plain(QList<T> items) { return ScopedList(std::move(items)); }
  static ScopedList scoped(QList<T> items, QString scope) {
    return ScopedList(std::move(items), std::move(scope));
  }

  qsizetype size() const { return items_.size(); }
  bool isEmpty() const { return items_.isEmpty(); }
  const T& operator[](qsizetype i) const { return items_.at(i); }
  const T& at(qsizetype i) const { return items_.at(i); }
  auto begin() const { return items_.cbegin(); }
  auto end() const { return items_.cend(); }
  const QList<T>& items() const { return items_; }

  bool isScoped() const { return scope_.has_value(); }
  const std::optional<QString>& scope() const { return scope_; }
  // True when the list is scoped to something other than `current` (none when nobody/nothing).
  bool scopedToOther(const std::optional<QString>& current) const {
    return scope_.has_value() && scope_ != current;
  }

 private:
  QList<T> items_;
  std::optional<QString> scope_;
};

}  // namespace zelmor
