/*
 * Connects presses reported by a platform registrar to the actions of living hot keys. Creation
 * registers the combination first and records a weak reference under its id afterwards; a press
 * comes back with that id, is looked up and runs the action. The registry, the id counter, the
 * registrar and the refusal handler are shared by all hot keys through one process-wide state.
 */
#include "HotKey.hpp"

#include <map>

namespace quarn {

namespace {

struct ClassState {
    std::uint32_t nextID = 1;
    std::map<std::uint32_t, std::weak_ptr<HotKey>> registry;
    std::unique_ptr<HotKeyRegistrar> registrar;
    std::function<void(HotKeyRefusal)> refusalHandler;
};

ClassState& state() {
    static ClassState instance;
    return instance;
}

void connect(HotKeyRegistrar& registrar) {
    registrar.setPressHandler(&HotKey::dispatch);
    registrar.setRefusalHandler([](std::uint32_t id, HotKeyRefusal reason) {
        // The id is missing once its hot key is destroyed, and also while create() is still inside
        // registerKey(), so a refusal arriving at either time is dropped here.
        if (!HotKey::isRegistered(id) || !state().refusalHandler) return;
        state().refusalHandler(reason);
    });
}

}  // namespace

HotKey::Creation HotKey::create(std::uint16_t keyCode, std::uint32_t modifiers, Action action) {
    // The id is taken before registration, so a refused attempt uses one up: if 1 is refused, the
    // next attempt gets 2.
    const std::uint32_t id = state().nextID++;
    if (const auto refusal = registrar().registerKey(id, keyCode, modifiers)) return {nullptr, refusal};
    auto hotKey = std::make_shared<HotKey>(Token{}, id, std::move(action));
    state().registry[id] = hotKey;
    return {std::move(hotKey), std::nullopt};
}

HotKey::~HotKey() {
    registrar().unregisterKey(id_);
    state().registry.erase(id_);
}

void HotKey::dispatch(std::uint32_t id, std::uint32_t time) {
    const auto found = state().registry.find(id);
    if (found == state().registry.end()) return;
    // The locked pointer keeps the hot key alive while its action runs, even if the action
    // releases the owner's last reference; destruction then waits until the action returns.
    if (const auto hotKey = found->second.lock(); hotKey && hotKey->action_) hotKey->action_(time);
}

bool HotKey::isRegistered(std::uint32_t id) { return state().registry.contains(id); }

std::size_t HotKey::registeredCount() { return state().registry.size(); }

HotKeyRegistrar& HotKey::registrar() {
    if (!state().registrar) useRegistrar(makeHotKeyRegistrar());
    return *state().registrar;
}

void HotKey::useRegistrar(std::unique_ptr<HotKeyRegistrar> registrar) {
    connect(*registrar);
    state().registrar = std::move(registrar);
}

void HotKey::setSuspended(bool suspended) { registrar().setSuspended(suspended); }

void HotKey::setRefusalHandler(std::function<void(HotKeyRefusal reason)> handler) {
    state().refusalHandler = std::move(handler);
}

}  // namespace quarn
