/*
 * Tests the platform's COM layer. CoInitializeEx and CoUninitialize keep a per-thread apartment
 * whose kind is fixed until every counted initialise is undone. CoCreateInstance builds only
 * classes registered in process through RegisterInProcessClass. The BSTR functions keep a length
 * and a terminator. TestObject counts its live instances in g_live, which shows objects being
 * created and being deleted by their last Release. Most tests run on a fresh thread so that they
 * start outside any apartment.
 */
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/com/com_ptr.h"

namespace {

using namespace platform;

// A class of the test's own, to see creation and reference counting.
constexpr CLSID kTestClass = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// The one interface TestObject answers to besides IID_IUnknown.
constexpr IID kTestIid = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
// Number of TestObjects alive; atomic because objects are created and destroyed on the test
// threads.
std::atomic<int> g_live{0};

class ITest : public IUnknown {
 public:
  virtual int Value() = 0;

 protected:
  // Protected, so an ITest is never deleted through this type, only by its own Release.
  ~ITest() = default;
};

class TestObject final : public ITest {
 public:
  TestObject() { ++g_live; }
  ~TestObject() { --g_live; }
  // Only IUnknown and kTestIid are answered; on success a reference is added, because the caller
  // owns the pointer it receives.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!(iid == IID_IUnknown) && !(iid == kTestIid)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<ITest*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int Value() override { return 42; }

 private:
  // Starts at 1: whoever creates the object holds the first reference.
  std::atomic<ULONG> refs_{1};
};

HRESULT CreateTestObject(const IID& iid, void** object) {
  ComPtr<TestObject> made(new TestObject());
  // QueryInterface adds the caller's reference while made keeps the creation reference; the checks
  // below expect a refused interface to leave no object alive.
  return made->QueryInterface(iid, object);
}

// Runs `body` on a fresh thread, so each case starts outside any apartment.
template <typename Body>
void OnFreshThread(Body body) {
  // join waits for the body to finish, so each case is over, its apartment included, before the
  // next one starts.
  std::thread(body).join();
}

TEST(ComApartment, InitialiseCodesFollowTheThreadsApartment) {
  struct Case {
    uint32_t first;
    uint32_t second;
    HRESULT expected_second;
  };
  const Case cases[] = {
      {COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED, S_FALSE},
      {COINIT_MULTITHREADED, COINIT_MULTITHREADED, S_FALSE},
      {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
      {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},
  };
  for (const Case& c : cases) {
    OnFreshThread([&] {
      EXPECT_EQ(CoInitializeEx(nullptr, c.first), S_OK);
      EXPECT_EQ(CoInitializeEx(nullptr, c.second), c.expected_second);
      // A second initialise that succeeds with S_FALSE is counted and needs its own
      // CoUninitialize; one refused with RPC_E_CHANGED_MODE is not.
      if (SUCCEEDED(c.expected_second)) CoUninitialize();
      CoUninitialize();
      // Left entirely: either kind may be joined anew.
      EXPECT_EQ(CoInitializeEx(nullptr, c.second), S_OK);
      CoUninitialize();
    });
  }
}

// Trace: MTA S_OK makes count 1, MTA again gives S_FALSE and count 2, one uninitialise gives 1,
// STA is then still refused, the next uninitialise gives 0, and only then may STA be joined.
TEST(ComApartment, EveryCountedInitialiseNeedsItsOwnUninitialise) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
    CoUninitialize();  // one too many: harmless
  });
}

TEST(ComApartment, ReservedPointerIsRefused) {
  OnFreshThread([] {
    int reserved = 0;
    // A non-null reserved pointer gives E_INVALIDARG and leaves the thread outside any apartment,
    // so the next call can choose STA.
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  });
}

TEST(ComApartment, ApartmentsArePerThread) {
  // The main thread joins STA while the fresh thread joins MTA with S_OK, which shows that an
  // apartment belongs to one thread only.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  OnFreshThread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
  CoUninitialize();
}

TEST(ComCreate, CreationNeedsAnApartmentAndAKnownInProcessClass) {
  // Registration happens on the main thread but is used from the fresh one, so the class table is
  // shared by all threads.
  RegisterInProcessClass(kTestClass, &CreateTestObject);
  OnFreshThread([] {
    // The out pointer starts non-null so the check shows that a failed call sets it to null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestIid, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    constexpr CLSID unknown = {0x99, 0, 0, {0}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, kTestIid, &object),
              REGDB_E_CLASSNOTREG);
    // Only the in-process context finds a registered class; the local server context gets
    // REGDB_E_CLASSNOTREG.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, 0x4 /* local server */, kTestIid, &object),
              REGDB_E_CLASSNOTREG);
    TestObject outer;
    // A non-null outer object asks for aggregation, which is refused.
    EXPECT_EQ(CoCreateInstance(kTestClass, &outer, CLSCTX_INPROC_SERVER, kTestIid, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestIid, nullptr),
              E_POINTER);
    constexpr IID other = {0x77, 0, 0, {0}};
    // Read after outer exists, so outer is counted both here and at the later checks.
    const int live_before = g_live.load();
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, other, &object),
              E_NOINTERFACE);
    EXPECT_EQ(g_live.load(), live_before) << "a refused object must not leak";

    {
      ComPtr<ITest> made;
      // ReceiveVoid lends made's slot as the out pointer; made releases the object when the block
      // ends.
      ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestIid,
                                 made.ReceiveVoid()),
                S_OK);
      EXPECT_EQ(made->Value(), 42);
      EXPECT_EQ(g_live.load(), live_before + 1);
    }
    EXPECT_EQ(g_live.load(), live_before) << "the last Release deletes the object";
    CoUninitialize();
  });
}

TEST(ComCreate, FirstRegistrationOfAClassStays) {
  constexpr CLSID once = {0x12345, 1, 1, {1}};
  // The first registration of a CLSID returns true; a second one returns false and the first
  // creator stays.
  EXPECT_TRUE(RegisterInProcessClass(once, &CreateTestObject));
  EXPECT_FALSE(RegisterInProcessClass(once, &CreateTestObject));
}

TEST(Bstr, LengthPrefixTerminatorAndNulls) {
  BSTR text = SysAllocString(L"Mirolan Installer");
  ASSERT_NE(text, nullptr);
  // The length is 17 characters, without the terminator.
  EXPECT_EQ(SysStringLen(text), 17u);
  EXPECT_EQ(std::wstring(text), L"Mirolan Installer");
  SysFreeString(text);

  BSTR embedded = SysAllocStringLen(L"a\0b", 3);
  EXPECT_EQ(SysStringLen(embedded), 3u);
  // A terminator still follows the counted length even though the text contains an embedded NUL.
  EXPECT_EQ(embedded[3], L'\0');
  SysFreeString(embedded);

  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);

  // A null source gives a null BSTR; the length of null is 0 and freeing null is accepted.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  ScopedBstr owned(L"x\u00e9\U0001F600");
  // view() covers the whole text, including the character above U+FFFF.
  EXPECT_EQ(owned.view(), L"x\u00e9\U0001F600");
  *owned.Receive() = SysAllocString(L"again");  // the old text is freed first
  EXPECT_EQ(owned.view(), L"again");
}

}  // namespace
