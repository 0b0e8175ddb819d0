/*
 * Gives QML the catalogue for the current user. The base holder runs the repository's products()
 * load, reload starts that load again, and products() turns the held list into variant maps.
 */
#include "core/commerce/products_provider.hpp"

namespace zelmor {

ProductsProvider::ProductsProvider(UserHolder* user, std::shared_ptr<CommerceRepository> repository,
                                   QObject* parent)
    : UserScopedHolder(
          user, [repository = std::move(repository)] { return repository->products(); }, parent) {}

void ProductsProvider::reload() {
  reloadForUser();
}

QVariantList ProductsProvider::products() const {
  QVariantList list;
  if (state().value) {
    for (const Product& product : *state().value) list.append(product.toVariant());
  }
  return list;
}

}  // namespace zelmor
