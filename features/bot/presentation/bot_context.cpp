/*
 * Hands each QML engine the BotContext that installedSingleton holds for it.
 */
#include "features/bot/presentation/bot_context.hpp"

#include "core/frame/installed_singleton.hpp"

namespace zelmor {

BotContext* BotContext::create(QQmlEngine* qml, QJSEngine*) {
  return installedSingleton<BotContext>(qml);
}

}  // namespace zelmor
