/*
 * Tests the CObservable template on an observer type of the test's own, which logs every delivery
 * as "name:mask" in one log shared by three observers. RaiseChange ORs bits into a pending mask,
 * and NotifyObservers hands that mask to each observer in registration order and then clears it.
 * Most cases change the list from inside a delivery: a removal takes effect at once, while an
 * addition waits until the outermost notification has ended, also when an observer throws.
 */
#include "core/CObservable.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class CTestObserver;

void DeliverChange(CTestObserver& observer, uint32_t mask);

// The template alone, on an interface of the test's own.
class CTestObservable : public CObservable<CTestObserver> {
public:
    using CObservable::RaiseChange;
};

// Logs each delivery and then runs onChange, the hook through which the tests change the subject
// in the middle of a notification.
class CTestObserver {
public:
    CTestObserver(std::string name, std::vector<std::string>& log) : m_sName(std::move(name)), m_Log(log) {}
    std::function<void(uint32_t)> onChange;

    void Changed(uint32_t mask)
    {
        // The entry is written before the hook runs, so a delivery is logged even when its hook
        // throws.
        m_Log.push_back(m_sName + ":" + std::to_string(mask));
        if (onChange)
            onChange(mask);
    }

private:
    std::string m_sName;
    std::vector<std::string>& m_Log;
};

void DeliverChange(CTestObserver& observer, uint32_t mask)
{
    observer.Changed(mask);
}

// m_Log is declared before the observers, which keep a reference to it, so it is constructed first
// and destroyed last.
class ObservableTest : public testing::Test {
protected:
    // Swapping empties the log, so each check sees only the entries since the previous call.
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> r;
        r.swap(m_Log);
        return r;
    }

    std::vector<std::string> m_Log;
    CTestObservable m_Subject;
    CTestObserver m_A{"a", m_Log};
    CTestObserver m_B{"b", m_Log};
    CTestObserver m_C{"c", m_Log};
};

using Log = std::vector<std::string>;

TEST_F(ObservableTest, DeliversPendingMaskOnceInRegistrationOrder)
{
    m_Subject.AddObserver(&m_B);
    m_Subject.AddObserver(&m_A);
    m_Subject.RaiseChange(0x100);
    m_Subject.RaiseChange(0x100);
    m_Subject.RaiseChange(0x2);
    m_Subject.NotifyObservers();
    // 0x100 | 0x100 | 0x2 = 0x102 = 258: repeated bits are ORed, not added. b comes before a
    // because it was added first.
    EXPECT_EQ(TakeLog(), (Log{"b:258", "a:258"}));
    // The mask was taken; a second call still notifies, with 0.
    m_Subject.NotifyObservers();
    EXPECT_EQ(TakeLog(), (Log{"b:0", "a:0"}));
}

TEST_F(ObservableTest, ObserverRemovingItselfIsNotCalledAgain)
{
    m_Subject.AddObserver(&m_A);
    m_Subject.AddObserver(&m_B);
    m_Subject.AddObserver(&m_C);
    m_A.onChange = [this](uint32_t) { m_Subject.RemoveObserver(&m_A); };
    m_Subject.NotifyObservers();
    // a removes itself during its own call, but b and c still get this round, and the count drops
    // to 2.
    EXPECT_EQ(TakeLog(), (Log{"a:0", "b:0", "c:0"}));
    EXPECT_EQ(m_Subject.GetObserverCount(), 2u);
    m_Subject.NotifyObservers();
    EXPECT_EQ(TakeLog(), (Log{"b:0", "c:0"}));
}

TEST_F(ObservableTest, ObserverRemovedByAnEarlierOneIsSkipped)
{
    m_Subject.AddObserver(&m_A);
    m_Subject.AddObserver(&m_B);
    m_Subject.AddObserver(&m_C);
    m_A.onChange = [this](uint32_t) { m_Subject.RemoveObserver(&m_B); };
    m_Subject.NotifyObservers();
    EXPECT_EQ(TakeLog(), (Log{"a:0", "c:0"}));
}

TEST_F(ObservableTest, ObserverAddedDuringNotificationWaitsForTheNextOne)
{
    m_Subject.AddObserver(&m_A);
    m_A.onChange = [this](uint32_t) { m_Subject.AddObserver(&m_B); m_A.onChange = nullptr; };
    m_Subject.NotifyObservers();
    EXPECT_EQ(TakeLog(), (Log{"a:0"}));
    m_Subject.NotifyObservers();
    EXPECT_EQ(TakeLog(), (Log{"a:0", "b:0"}));
}

TEST_F(ObservableTest, ObserverAddedAndRemovedDuringNotificationNeverJoins)
{
    m_Subject.AddObserver(&m_A);
    m_A.onChange = [this](uint32_t) {
        m_Subject.AddObserver(&m_B);
        m_Subject.RemoveObserver(&m_B);
        m_A.onChange = nullptr;
    };
    m_Subject.NotifyObservers();
    m_Subject.NotifyObservers();
    EXPECT_EQ(TakeLog(), (Log{"a:0", "a:0"}));
    EXPECT_EQ(m_Subject.GetObserverCount(), 1u);
}

TEST_F(ObservableTest, NestedNotificationJoinsAdditionsOnlyAtTheOutermostEnd)
{
    m_Subject.AddObserver(&m_A);
    m_Subject.AddObserver(&m_B);
    m_A.onChange = [this](uint32_t) {
        m_A.onChange = nullptr;
        m_Subject.AddObserver(&m_C);
        m_Subject.RaiseChange(0x80);
        m_Subject.NotifyObservers();
    };
    m_Subject.RaiseChange(0x1);
    m_Subject.NotifyObservers();
    // Trace: the outer call takes mask 1 and calls a. a clears its hook, adds c (deferred), raises
    // 0x80 and notifies again, which delivers 128 to a and b. The outer round then goes on to b
    // with 1. c joins only when the outer call ends.
    EXPECT_EQ(TakeLog(), (Log{"a:1", "a:128", "b:128", "b:1"}));
    m_Subject.NotifyObservers();
    EXPECT_EQ(TakeLog(), (Log{"a:0", "b:0", "c:0"}));
}

TEST_F(ObservableTest, ThrowingObserverLeavesTheListUsable)
{
    m_Subject.AddObserver(&m_A);
    m_Subject.AddObserver(&m_B);
    m_A.onChange = [this](uint32_t) {
        m_Subject.RemoveObserver(&m_B);
        m_Subject.AddObserver(&m_C);
        throw std::runtime_error("observer failed");
    };
    EXPECT_THROW(m_Subject.NotifyObservers(), std::runtime_error);
    m_A.onChange = nullptr;
    TakeLog();
    // Out of the notification again: additions joined, emptied slots gone, plain adds append.
    m_Subject.AddObserver(&m_B);
    m_Subject.NotifyObservers();
    // a's hook removed b and added c, then threw. Afterwards the list is a, c, and the re-added b
    // is appended after them, giving 3 observers.
    EXPECT_EQ(TakeLog(), (Log{"a:0", "c:0", "b:0"}));
    EXPECT_EQ(m_Subject.GetObserverCount(), 3u);
}

TEST_F(ObservableTest, RemovingOutsideNotificationErases)
{
    m_Subject.AddObserver(&m_A);
    m_Subject.AddObserver(&m_B);
    m_Subject.RemoveObserver(&m_A);
    m_Subject.RemoveObserver(&m_C); // never added: nothing happens
    EXPECT_EQ(m_Subject.GetObserverCount(), 1u);
    m_Subject.NotifyObservers();
    EXPECT_EQ(TakeLog(), (Log{"b:0"}));
}

} // namespace
