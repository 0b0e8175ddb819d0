#pragma once

#include <QList>
#include <QVariantList>

#include <memory>

#include "core/accounts/user_scoped_holder.hpp"
#include "core/commerce/commerce_repository.hpp"

namespace zelmor {

// productsProvider: the catalogue for the signed-in user; an empty list, without a request,
// while nobody is signed in.
class ProductsProvider : public UserScopedHolder<QList<Product>> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  // Product::toVariant of each product, in the catalogue's order; empty without a value.
  Q_PROPERTY(QVariantList products READ products NOTIFY stateChanged)

 public:
  ProductsProvider(UserHolder* user, std::shared_ptr<CommerceRepository> repository,
                   QObject* parent = nullptr);

  void reload() override;
  QVariantList products() const;
};

}  // namespace zelmor
