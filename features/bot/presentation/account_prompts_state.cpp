/*
 * Decides when to raise the welcome prompt and the new-account prompt, and reports each one
 * through a signal, while one prompting flag keeps the two from overlapping. start runs once: it
 * launches the welcome coroutine, then follows the bot account holder, and each settled,
 * error-free list it delivers launches runNewAccounts unless a prompt is already up. Each
 * coroutine sets prompting before its first await and clears it when it decides to show nothing.
 * When it does emit, the flag stays set until promptClosed. The ids each user has seen live in the
 * preferences store under seenAccountsKey.
 */
#include "features/bot/presentation/account_prompts_state.hpp"

#include "core/async/settled_value.hpp"
#include "core/diagnostics/log.hpp"
#include "features/bot/domain/bot_imports.hpp"

namespace zelmor {

QString AccountPromptsState::seenAccountsKey(const QString& userId) {
  // One key per user: for user "u1" this gives "zelmor.bot.u1.seen_accounts.v2".
  return QStringLiteral("zelmor.bot.") + userId + QStringLiteral(".seen_accounts.v2");
}

AccountPromptsState::AccountPromptsState(Dependencies deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

std::optional<QString> AccountPromptsState::userId() const {
  // With no user holder there is no id, so nothing per-user is read or written.
  return deps_.user ? signedInUserId(*deps_.user) : std::nullopt;
}

void AccountPromptsState::setPrompting(bool prompting) {
  // Emits only on a real change, so repeated calls with the same value notify nobody.
  if (prompting_ == prompting) return;
  prompting_ = prompting;
  emit promptingChanged();
}

void AccountPromptsState::start() {
  // A second call, or a disabled feature, does nothing, so the connection below is made at most
  // once.
  if (started_ || !deps_.enabled) return;
  started_ = true;
  // Not awaited: the task runs up to its first await, and if the welcome is still undecided it has
  // already set prompting, so the direct accountsDelivered call below returns early.
  runWelcome();
  if (deps_.botAccounts) {
    connect(deps_.botAccounts, &AsyncStateHolder::stateChanged, this,
            &AccountPromptsState::accountsDelivered);
    // Checks a list that may have settled before the connection existed; stateChanged reports only
    // later changes.
    accountsDelivered();
  }
}

void AccountPromptsState::promptClosed() {
  setPrompting(false);
}

bool AccountPromptsState::sameUserAsPrompt() const {
  // A prompt that was never shown never matches, even when both sides are empty.
  return promptUser_.has_value() && userId() == promptUser_;
}

QCoro::Task<> AccountPromptsState::runWelcome() {
  PreferencesStore& store = *deps_.preferences;
  // The flag is written only after the local list settles, so a failure before that point lets the
  // welcome be decided again on the next start.
  if (store.boolValue(QString::fromLatin1(kOnboardingKey)).value_or(false)) co_return;
  // Guards each resume: if this object is destroyed during an await, the pointer becomes null and
  // the task returns without touching members.
  QPointer<AccountPromptsState> self(this);
  setPrompting(true);
  bool show = false;
  try {
    const QList<LocalSubscription> local = co_await settledValue(deps_.localSubscriptions);
    if (!self) co_return;
    // Decided before any dialog, so a crash or a closed window never shows it a second time.
    store.setBool(QString::fromLatin1(kOnboardingKey), true);
    std::optional<AppUser> user;
    if (deps_.user) user = co_await settledValue(deps_.user);
    if (!self) co_return;
    // Read after both awaits, so a code that arrived meanwhile still suppresses the welcome.
    const bool codeWaiting = deps_.pendingCode && deps_.pendingCode->code().has_value();
    // The welcome shows only with no local subscriptions, no user and no waiting code; one local
    // subscription alone is enough to skip it.
    show = local.isEmpty() && !user && !codeWaiting;
  } catch (...) {
    qCInfo(logApp).noquote() << "Welcome prompt skipped:"
                             << failureForLog(std::current_exception());
  }
  if (!self) co_return;
  if (show) {
    // Prompting stays set until the shell calls promptClosed.
    emit welcomeRequested(deps_.apiConfigured);
  } else {
    setPrompting(false);
  }
}

void AccountPromptsState::accountsDelivered() {
  const AsyncState<QList<Account>>& state = deps_.botAccounts->state();
  // A list that arrives while a prompt is open is dropped; it is checked only if the holder
  // changes again later.
  if (prompting_ || state.loading || !state.value || state.hasError()) return;
  runNewAccounts(*state.value);
}

// Taken by value, so the list stays owned by the coroutine across its await.
QCoro::Task<> AccountPromptsState::runNewAccounts(QList<Account> delivered) {
  QPointer<AccountPromptsState> self(this);
  setPrompting(true);
  QStringList titles;
  try {
    const std::optional<QString> user = userId();
    if (user) {
      PreferencesStore& store = *deps_.preferences;
      const QString key = seenAccountsKey(*user);
      // No stored list means this user was never recorded; together with the seen check below,
      // their first list is recorded without a dialog.
      const std::optional<QStringList> seen = store.list(key);
      QSet<QString> linked;
      if (deps_.linkedIds) linked = co_await settledValue<QSet<QString>>(deps_.linkedIds);
      if (!self) co_return;
      const QSet<QString> seenIds =
          seen ? QSet<QString>(seen->begin(), seen->end()) : QSet<QString>{};
      const QDateTime now = deps_.utcNow ? deps_.utcNow() : QDateTime::currentDateTimeUtc();
      const QList<Account> fresh = newlyDiscoveredAccounts(delivered, seenIds, linked, now);
      // The user may change during the await; the seen list is written only when the same user is
      // still signed in.
      if (userId() == user) {
        QSet<QString> union_ = seenIds;
        // Every delivered id is marked seen, including those past the first three and those
        // delivered on the bot screen, so each account prompts at most once per user.
        for (const Account& account : delivered) union_.insert(account.id);
        QStringList ids(union_.begin(), union_.end());
        ids.sort();
        store.setList(key, ids);
      }
      // The first list a user gets is recorded silently; the bot screen lists them anyway.
      const bool onBotScreen = deps_.currentPath && deps_.currentPath() == u"/bot";
      // With five fresh accounts, only the first three titles go into the dialog.
      if (seen && !fresh.isEmpty() && !onBotScreen) {
        for (const Account& account : fresh.mid(0, 3)) titles.append(account.title);
        // Remembers whom this dialog is about, for sameUserAsPrompt.
        promptUser_ = user;
      }
    }
  } catch (...) {
    qCInfo(logApp).noquote() << "New-account prompt skipped:"
                             << failureForLog(std::current_exception());
  }
  if (!self) co_return;
  // Clearing prompting here lets the next delivered list prompt.
  if (titles.isEmpty()) {
    setPrompting(false);
  } else {
    emit newAccountsFound(titles);
  }
}

}  // namespace zelmor
