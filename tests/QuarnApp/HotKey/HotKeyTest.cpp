/*
 * Tests HotKey's bookkeeping without a desktop, through a fake registrar that records attempts and
 * plays presses and refusals on demand. HotKey::create issues an id and offers it to the
 * registrar; a press comes back with that id, which selects the action to run. Registrar, registry
 * and refusal handler are static state shared by the tests, so each one installs its own registrar
 * first and lets its hot keys go at the end.
 */
#include "QuarnApp/HotKey/HotKey.hpp"

#include <gtest/gtest.h>

#include "desktop/FakeHotKeyRegistrar.hpp"

namespace quarn {
namespace {

class HotKeyTest : public testing::Test {
protected:
    void SetUp() override {
        auto fake = std::make_unique<test::FakeHotKeyRegistrar>();
        // Taken before the move, which leaves `fake` empty; HotKey owns the registrar from then
        // on, and the tests only borrow it.
        registrar_ = fake.get();
        HotKey::useRegistrar(std::move(fake));
    }

    test::FakeHotKeyRegistrar& registrar() { return *registrar_; }

private:
    test::FakeHotKeyRegistrar* registrar_ = nullptr;
};

TEST_F(HotKeyTest, IdsCountUpAlsoOverAFailedCreation) {
    registrar().refuse(49, 0x800, HotKeyRefusal::taken);
    const auto refused = HotKey::create(49, 0x800, {});
    EXPECT_EQ(refused.hotKey, nullptr);
    EXPECT_EQ(refused.refusal, HotKeyRefusal::taken);
    const auto made = HotKey::create(40, 0x800, {});
    ASSERT_NE(made.hotKey, nullptr);
    EXPECT_FALSE(made.refusal);
    // Refused attempts are recorded too. With ids n and n + 1, the first belongs to the refusal
    // and the second to `made`.
    ASSERT_EQ(registrar().attempts().size(), 2u);
    // The failed creation used up its id: the next one is one higher.
    EXPECT_EQ(made.hotKey->id(), registrar().attempts()[0] + 1);
    EXPECT_EQ(made.hotKey->id(), registrar().attempts()[1]);
}

TEST_F(HotKeyTest, AFailedCreationLeavesTheRegistryAsItWas) {
    const auto first = HotKey::create(40, 0x800, {});
    ASSERT_NE(first.hotKey, nullptr);
    // Counted while `first` lives, so the comparison shows both that the refused entry is gone and
    // that the living one stayed.
    const std::size_t before = HotKey::registeredCount();
    registrar().refuse(49, 0x800, HotKeyRefusal::unsupported);
    const auto refused = HotKey::create(49, 0x800, {});
    EXPECT_EQ(refused.refusal, HotKeyRefusal::unsupported);
    EXPECT_EQ(HotKey::registeredCount(), before);
    // A refused creation returns no hot key to ask for its id, so the id is read from the
    // registrar's last attempt.
    EXPECT_FALSE(HotKey::isRegistered(registrar().attempts().back()));
    EXPECT_EQ(registrar().registered().size(), 1u);
}

TEST_F(HotKeyTest, PressesRunTheActionOfTheirIdWithTheTime) {
    std::vector<std::uint32_t> alt, ctrl;
    // Both use key 49 and differ only in the modifiers, so a lookup by key alone would mix up the
    // lists. The results must be held in `a` and `b`, since releasing a hot key unregisters it.
    const auto a = HotKey::create(49, 0x800, [&](std::uint32_t time) { alt.push_back(time); });
    const auto b = HotKey::create(49, 0x1000, [&](std::uint32_t time) { ctrl.push_back(time); });
    registrar().press(49, 0x800, 1234);
    registrar().press(49, 0x1000, 99);
    registrar().press(49, 0x800, 1300);
    EXPECT_EQ(alt, (std::vector<std::uint32_t>{1234, 1300}));
    EXPECT_EQ(ctrl, (std::vector<std::uint32_t>{99}));
}

TEST_F(HotKeyTest, ReleaseUnregistersAndRemovesItsId) {
    int presses = 0;
    auto made = HotKey::create(49, 0x800, [&](std::uint32_t) { ++presses; });
    // Saved now because the hot key is gone after the reset.
    const std::uint32_t id = made.hotKey->id();
    ASSERT_TRUE(HotKey::isRegistered(id));
    made.hotKey.reset();
    EXPECT_FALSE(HotKey::isRegistered(id));
    EXPECT_TRUE(registrar().registered().empty());
    // Sent by id, as a press that was already on its way when the hot key was released would be;
    // it must find no action.
    registrar().pressID(id);
    EXPECT_EQ(presses, 0);
    // The same combination can be registered again, under a new id.
    const auto again = HotKey::create(49, 0x800, [&](std::uint32_t) { ++presses; });
    ASSERT_NE(again.hotKey, nullptr);
    EXPECT_GT(again.hotKey->id(), id);
    registrar().press(49, 0x800);
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyTest, AnIdNeverIssuedRunsNothing) {
    int presses = 0;
    const auto made = HotKey::create(49, 0x800, [&](std::uint32_t) { ++presses; });
    registrar().pressID(made.hotKey->id() + 1000);
    registrar().pressID(0);
    // Skips the registrar and hands HotKey an id directly. The value fits in 32 unsigned bits but
    // not in a signed int.
    HotKey::dispatch(4'000'000'000u, 0);
    EXPECT_EQ(presses, 0);
}

TEST_F(HotKeyTest, ALaterRefusalOfALivingHotKeyIsReported) {
    std::vector<HotKeyRefusal> reasons;
    // The handler is static and refers to the local `reasons`, so it is cleared again before the
    // test ends.
    HotKey::setRefusalHandler([&](HotKeyRefusal reason) { reasons.push_back(reason); });
    const auto made = HotKey::create(49, 0x800, {});
    registrar().refuseLater(made.hotKey->id(), HotKeyRefusal::taken);
    // An id that no longer lives is not reported.
    registrar().refuseLater(made.hotKey->id() + 1, HotKeyRefusal::taken);
    HotKey::setRefusalHandler({});
    EXPECT_EQ(reasons, (std::vector<HotKeyRefusal>{HotKeyRefusal::taken}));
}

TEST(HotKeyUnsupported, RefusesEveryCombinationAsUnsupported) {
    HotKey::useRegistrar(makeUnsupportedHotKeyRegistrar());
    // Includes a key without modifiers and key code 0, so a zero is refused for the same reason as
    // the others and not as bad input.
    for (const auto& [code, mask] : {std::pair{49, 0x800}, std::pair{96, 0}, std::pair{0, 0x1100}}) {
        const auto created = HotKey::create(code, mask, {});
        EXPECT_EQ(created.hotKey, nullptr);
        EXPECT_EQ(created.refusal, HotKeyRefusal::unsupported);
    }
    EXPECT_EQ(HotKey::registeredCount(), 0u);
}

}  // namespace
}  // namespace quarn
