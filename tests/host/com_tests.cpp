// The COM contracts of the class factory, the browser helper object and the event sink,
// inside a process that is not Explorer (so no creation starts anything).
#include "fake_browser.h"
#include "host/com_objects.h"
#include "host/module_state.h"
#include "host_test_support.h"
#include "platform/black_brush.h"
#include "settings/settings.h"
#include "tracking/thread_registry.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Frostvane;

using host_test::FakeBrowser;
using host_test::FakeBrowserOptions;

namespace {

// A location that IsExcludedThread answers true for; the ordinary paths in these tests answer
// false.
constexpr wchar_t ControlPanel[] = L"::{26EE0668-A00A-44D7-9371-BEB064C98683}";

// The caller owns the one reference and must Release it. The cast down to the class is sound
// because the pointer was asked for as IObjectWithSite, the very base it is cast from. A failed
// creation is recorded by EXPECT and does not stop the test, so callers may get null.
CObjectWithSite* CreateObject() {
    IObjectWithSite* object = nullptr;
    EXPECT_EQ(TheClassFactory.CreateInstance(nullptr, IID_IObjectWithSite,
                                             reinterpret_cast<void**>(&object)),
              S_OK);
    return static_cast<CObjectWithSite*>(object);
}

// The sink that the browser's connection point holds, or null.
CIDispatch* AdvisedSink(FakeBrowser& browser) {
    // Null also stands for more than one sink, so a test that gets a pointer knows that the
    // browser has exactly one.
    if (browser.point.sinks.size() != 1) {
        return nullptr;
    }
    // No reference is added: the pointer is good only while the connection point still holds the
    // sink. The cast relies on SetSite having advised a CIDispatch.
    return static_cast<CIDispatch*>(browser.point.sinks[0].events);
}

}  // namespace

// Runs first: the unload answer before and after COM has had the class object.
TEST(ClassObject, UnloadAnswerBeforeAndAfterTheFactoryWasHandedOut) {
    // Zero can be expected only before the factory is first handed out in this process, since that
    // leaves a count behind. This is why later tests read the count at their start and compare
    // with that.
    ASSERT_EQ(DllLockCount(), 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        DllGetClassObject(FrostvaneClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    EXPECT_EQ(factory, static_cast<IClassFactory*>(&TheClassFactory));
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    // The hand-out counted two and Release takes one back: 0 + 2 - 1 = 1.
    factory->Release();
    EXPECT_EQ(DllLockCount(), 1);  // the factory's pair leaves one count for good
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

    // An object counts one while it lives, so creating and releasing it goes from 1 to 2 and back
    // to 1.
    CObjectWithSite* object = CreateObject();
    object->Release();
    EXPECT_EQ(DllLockCount(), 1);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
}

TEST(ClassObject, AnswersOnlyItsClassAndItsInterfaces) {
    // Seeding the out pointer with its own address makes it non-null, so a null afterwards shows
    // that the refusing call cleared it. The same trick is used throughout these tests.
    void* out = &out;
    // CLSIDs and IIDs are both GUIDs, so an interface id serves here as a class that the module
    // does not have.
    EXPECT_EQ(DllGetClassObject(IID_IDispatch, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = &out;
    EXPECT_EQ(DllGetClassObject(FrostvaneClsid, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(DllGetClassObject(FrostvaneClsid, IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IClassFactory*>(&TheClassFactory));
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(DllGetClassObject(FrostvaneClsid, IID_IUnknown, nullptr), E_POINTER);

    out = &out;
    EXPECT_EQ(TheClassFactory.QueryInterface(IID_IObjectWithSite, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    const LONG before = DllLockCount();
    ASSERT_EQ(TheClassFactory.QueryInterface(IID_IClassFactory, &out), S_OK);
    EXPECT_EQ(DllLockCount(), before + 2);  // AddRef counts two
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(DllLockCount(), before + 1);
}

// LockServer moves the same module count as the factory's references do, but evenly: a lock and
// its unlock cancel out, whereas an AddRef and Release pair leaves one behind.
TEST(ClassObject, LockServerCountsOneEachWay) {
    const LONG before = DllLockCount();
    EXPECT_EQ(TheClassFactory.LockServer(TRUE), S_OK);
    EXPECT_EQ(DllLockCount(), before + 1);
    EXPECT_EQ(TheClassFactory.LockServer(FALSE), S_OK);
    EXPECT_EQ(DllLockCount(), before);
}

TEST(CreateInstance, RefusesAnOuterObject) {
    const LONG before = DllLockCount();
    // The outer object comes with an interface that would otherwise be granted, so the refusal can
    // come from nothing but the outer object. Its count of zero shows that no reference to it was
    // kept.
    FakeBrowser outer;
    void* out = &out;
    EXPECT_EQ(TheClassFactory.CreateInstance(&outer, IID_IObjectWithSite, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outer.refs, 0);
    EXPECT_EQ(DllLockCount(), before);
}

TEST(CreateInstance, GivesAnObjectWithOneReferenceForItsInterfacesOnly) {
    const LONG before = DllLockCount();
    CObjectWithSite* object = CreateObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->refCount, 1);
    EXPECT_EQ(DllLockCount(), before + 1);
    EXPECT_EQ(object->browser.Get(), nullptr);
    EXPECT_EQ(object->connectionPoint.Get(), nullptr);

    void* same = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &same), S_OK);
    // IUnknown and IObjectWithSite are answered with the same address, so callers can compare
    // pointers to tell whether two interfaces belong to one object.
    EXPECT_EQ(same, static_cast<IObjectWithSite*>(object));
    EXPECT_EQ(object->refCount, 2);
    // Gives back the reference from QueryInterface, so that the count is 1 again and the Release
    // expected to answer 0 below is the one that deletes the object.
    object->Release();
    void* none = &none;
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(DllLockCount(), before);

    void* out = &out;
    EXPECT_EQ(TheClassFactory.CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DllLockCount(), before);  // the refused object is gone again

    IUnknown* unknown = nullptr;
    ASSERT_EQ(
        TheClassFactory.CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
        S_OK);
    EXPECT_EQ(unknown->Release(), 0u);
}

TEST(CreateInstance, OutsideExplorerStartsNothing) {
    // A precondition of the checks below: they look at what creation leaves alone when the host is
    // another process.
    ASSERT_FALSE(HostIsExplorer);
    CObjectWithSite* object = CreateObject();
    object->Release();
    EXPECT_FALSE(StartupDone);
    EXPECT_EQ(GdiplusToken, 0u);
    EXPECT_EQ(BlackBrush.load(), nullptr);  // no settings were loaded
}

TEST(GetSite, NeverReportsTheSite) {
    CObjectWithSite* object = CreateObject();
    FakeBrowser browser;
    // A site is connected first, so the refusals below cannot be put down to there being no site
    // to report.
    ASSERT_EQ(object->SetSite(&browser), S_OK);
    for (const IID* iid : {&IID_IUnknown, &IID_IWebBrowser2, &IID_IObjectWithSite}) {
        void* out = &out;
        EXPECT_EQ(object->GetSite(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(object->GetSite(IID_IUnknown, nullptr), E_POINTER);
    object->Release();
}

TEST(SetSite, NullOnAnUnconnectedObjectIsFine) {
    CObjectWithSite* object = CreateObject();
    EXPECT_EQ(object->SetSite(nullptr), S_OK);
    object->Release();
}

// Sites that cannot be connected, and what the object keeps of each.
TEST(SetSite, SitesThatCannotBeConnected) {
    // Each row takes away one thing that SetSite needs, and keepsBrowser says whether the browser
    // had already been stored when the connection failed.
    struct Case {
        const char* name;
        FakeBrowserOptions options;
        bool keepsBrowser;
    };
    // The rows follow the order of connecting: browser, then its container, then the events
    // connection point. From the second row on, the browser is found before the failure, so the
    // object holds it until its release.
    const Case cases[] = {
        {"no browser", {.isBrowser = false}, false},
        {"browser without a connection point container", {.hasContainer = false}, true},
        {"container without the events connection point", {.hasEventsPoint = false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LONG before = DllLockCount();
        CObjectWithSite* object = CreateObject();
        FakeBrowser site(c.options);
        EXPECT_EQ(object->SetSite(&site), E_FAIL);
        EXPECT_EQ(object->browser.Get() != nullptr, c.keepsBrowser);
        // One reference stands for the stored browser. Anything more would be a reference from the
        // failed connection that was not given back.
        EXPECT_EQ(site.refs, c.keepsBrowser ? 1 : 0);
        EXPECT_EQ(object->connectionPoint.Get(), nullptr);
        EXPECT_TRUE(site.point.advised.empty());
        // The object has to go before `site` leaves scope, because in two of the rows it still
        // holds a reference to it.
        object->Release();
        EXPECT_EQ(site.refs, 0);
        EXPECT_EQ(site.point.refs, 0);
        EXPECT_TRUE(site.point.unadvised.empty());
        EXPECT_EQ(DllLockCount(), before);
    }
}

TEST(SetSite, ConnectsASinkThatLivesExactlyWhileAdvised) {
    const LONG before = DllLockCount();
    CObjectWithSite* object = CreateObject();
    FakeBrowser browser;
    ASSERT_EQ(object->SetSite(&browser), S_OK);
    ASSERT_EQ(browser.point.advised.size(), 1u);
    // The object has to remember the cookie it was given, since Unadvise can name the connection
    // by nothing else.
    EXPECT_EQ(object->adviseCookie, browser.point.advised[0]);
    EXPECT_EQ(browser.refs, 1);        // held as the browser
    EXPECT_EQ(browser.point.refs, 1);  // held as the connection point
    CIDispatch* sink = AdvisedSink(browser);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->refCount, 1);           // the connection point's reference only
    EXPECT_EQ(DllLockCount(), before + 2);  // the object and the sink

    // From here on `sink` dangles, as Unadvise drops its one reference. Its end is therefore read
    // from the module count, which falls from before + 2 to before + 1, and not from
    // sink->refCount.
    EXPECT_EQ(object->SetSite(nullptr), S_OK);
    EXPECT_EQ(browser.point.unadvised, browser.point.advised);
    EXPECT_TRUE(browser.point.sinks.empty());
    EXPECT_EQ(browser.refs, 0);
    EXPECT_EQ(browser.point.refs, 0);
    EXPECT_EQ(DllLockCount(), before + 1);  // the sink freed itself
    object->Release();
    EXPECT_EQ(DllLockCount(), before);
}

TEST(SetSite, ASecondBrowserReplacesTheFirst) {
    CObjectWithSite* object = CreateObject();
    FakeBrowser first, second;
    ASSERT_EQ(object->SetSite(&first), S_OK);
    // No SetSite(nullptr) comes between the two calls, so SetSite itself has to unadvise and
    // release the first browser before it is done with the second.
    ASSERT_EQ(object->SetSite(&second), S_OK);
    EXPECT_EQ(first.point.unadvised, first.point.advised);
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(first.point.refs, 0);
    ASSERT_EQ(second.point.advised.size(), 1u);
    EXPECT_TRUE(second.point.unadvised.empty());
    EXPECT_EQ(second.refs, 1);
    CIDispatch* sink = AdvisedSink(second);
    ASSERT_NE(sink, nullptr);

    object->Release();  // the final release disconnects
    EXPECT_EQ(second.point.unadvised, second.point.advised);
    EXPECT_EQ(second.refs, 0);
    EXPECT_EQ(second.point.refs, 0);
}

TEST(SetSite, ARefusedAdviseLeavesNothingBehind) {
    const LONG before = DllLockCount();
    CObjectWithSite* object = CreateObject();
    FakeBrowser browser({.refuseAdvise = true});
    // The refusal is not passed on to the caller: SetSite answers S_OK, and the null
    // connectionPoint below is what shows that no sink is connected.
    EXPECT_EQ(object->SetSite(&browser), S_OK);
    EXPECT_EQ(DllLockCount(), before + 1);  // no sink left alive
    EXPECT_EQ(object->connectionPoint.Get(), nullptr);
    EXPECT_EQ(browser.point.refs, 0);
    object->Release();
    EXPECT_TRUE(browser.point.unadvised.empty());  // no Unadvise under a cookie never given
    EXPECT_EQ(browser.refs, 0);
    EXPECT_EQ(DllLockCount(), before);
}

TEST(SetSite, SinkSurvivesAConnectionPointThatTouchesItsCountBeforeKeepingIt) {
    CObjectWithSite* object = CreateObject();
    // The connection point takes and drops a reference before it keeps the sink. A new sink starts
    // at 0, so without a reference held by SetSite during Advise the count would go 0, 1, 0 and
    // the sink would delete itself. With one held it goes 1, 2, 1, then 2 when kept, and 1 once
    // SetSite lets go.
    FakeBrowser browser({.bounceOnAdvise = true});
    ASSERT_EQ(object->SetSite(&browser), S_OK);
    CIDispatch* sink = AdvisedSink(browser);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->refCount, 1);
    // Gives this thread a record for the event to write to, so that the sink is shown to work and
    // not merely to have the right count.
    FolderView* entry = FolderWindowMap.FindOrCreate(GetCurrentThreadId())->Add();
    EXPECT_EQ(browser.point.FireDocumentComplete(L"C:\\Users"), S_OK);
    EXPECT_EQ(entry->Location(), L"C:\\Users");
    // The map outlives the test, so the record is taken out again for the tests that follow.
    // `entry` must not be used after this.
    FolderWindowMap.Erase(GetCurrentThreadId());
    object->Release();
    EXPECT_TRUE(browser.point.sinks.empty());
}

TEST(SetSite, CountsBalanceOverManyCycles) {
    const LONG before = DllLockCount();
    FakeBrowser first, second;
    for (int i = 0; i < 300; ++i) {
        CObjectWithSite* object = CreateObject();
        ASSERT_EQ(object->SetSite(&first), S_OK);
        first.point.FireDocumentComplete(L"C:\\");
        ASSERT_EQ(object->SetSite(&second), S_OK);
        // Odd rounds disconnect the second browser explicitly and even rounds leave that to the
        // final Release, so both ways of ending a connection have to balance.
        if (i % 2) {
            object->SetSite(nullptr);
        }
        object->AddRef();
        object->Release();
        ASSERT_EQ(object->Release(), 0u);
    }
    EXPECT_EQ(DllLockCount(), before);
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(first.point.refs, 0);
    EXPECT_EQ(second.refs, 0);
    EXPECT_EQ(second.point.refs, 0);
    EXPECT_TRUE(first.point.sinks.empty());
    EXPECT_TRUE(second.point.sinks.empty());
    // One connection per round gives 300 cookies. Comparing the two lists then checks that each
    // cookie was given back, in the order in which they were handed out.
    EXPECT_EQ(first.point.advised.size(), 300u);
    EXPECT_EQ(first.point.unadvised, first.point.advised);
}

TEST(EventSink, AnswersItsThreeInterfacesWithOnePointer) {
    const LONG before = DllLockCount();
    auto* sink = new CIDispatch;
    EXPECT_EQ(sink->refCount, 0);
    // A new sink starts at 0, unlike the factory's objects, which start at 1. Without this
    // reference the first QueryInterface and Release pair below would go 0, 1, 0 and delete the
    // sink in mid-test.
    sink->AddRef();
    for (const IID* iid : {&IID_IDispatch, &IID_IUnknown, &DIID_DWebBrowserEvents2}) {
        void* out = nullptr;
        const LONG count = sink->refCount;
        ASSERT_EQ(sink->QueryInterface(*iid, &out), S_OK);
        // DWebBrowserEvents2 is a dispinterface, whose events arrive through IDispatch::Invoke, so
        // the IDispatch pointer serves for it too.
        EXPECT_EQ(out, static_cast<IDispatch*>(sink));
        EXPECT_EQ(sink->refCount, count + 1);
        sink->Release();
    }
    void* out = &out;
    EXPECT_EQ(sink->QueryInterface(IID_IObjectWithSite, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The module count follows the sink's existence and not its references: the three queries
    // above have left it one up.
    EXPECT_EQ(DllLockCount(), before + 1);

    // Recognisable values for the out parameters, to show that the unimplemented methods write
    // nothing. `info` merely borrows the address of `count` as a non-null pointer and is not
    // dereferenced.
    UINT count = 77;
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
    DISPID id = 55;
    LPOLESTR name = const_cast<LPOLESTR>(L"Navigate");
    EXPECT_EQ(sink->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(sink->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), E_NOTIMPL);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(info, reinterpret_cast<ITypeInfo*>(&count));
    EXPECT_EQ(id, 55);

    EXPECT_EQ(sink->Release(), 0u);  // deleted, and the module count still drops
    EXPECT_EQ(DllLockCount(), before);
}

// A fixture with a connected browser and a record for the test's thread.
class DocumentComplete : public ::testing::Test {
protected:
    void SetUp() override {
        object_ = CreateObject();
        ASSERT_EQ(object_->SetSite(&browser_), S_OK);
        sink_ = AdvisedSink(browser_);
        ASSERT_NE(sink_, nullptr);
        // The record is filed under the test's own thread id, because the sink writes to the
        // record of the thread on which the event arrives.
        FolderWindowRecord* thread = FolderWindowMap.FindOrCreate(GetCurrentThreadId());
        ASSERT_NE(thread, nullptr);
        record_ = thread->Add();
        ASSERT_NE(record_, nullptr);
        record_->SetLocation(L"");
    }
    void TearDown() override {
        // Releasing the object disconnects the sink, so it is done before the thread's record is
        // erased. The fake browser is a member of the fixture and so is still there to be
        // unadvised.
        object_->Release();
        FolderWindowMap.Erase(GetCurrentThreadId());
    }
    // Sends an event that FireDocumentComplete cannot express. The count is passed apart from the
    // array, so a test can claim no arguments while pointing at a good one; there are no named
    // arguments.
    HRESULT Fire(DISPID member, VARIANT* arguments, UINT count) {
        DISPPARAMS params = {arguments, nullptr, count, 0};
        return browser_.point.Fire(member, &params);
    }

    FakeBrowser browser_;
    CObjectWithSite* object_ = nullptr;
    // Borrowed from the connection point, for tests that call Invoke directly; it is gone once
    // TearDown has released the object.
    CIDispatch* sink_ = nullptr;
    // Belongs to FolderWindowMap and ends when the thread is erased from it.
    FolderView* record_ = nullptr;
};

TEST_F(DocumentComplete, CopiesTheUrlIntoTheThreadsRecord) {
    EXPECT_EQ(browser_.point.FireDocumentComplete(L"C:\\Windows"), S_OK);
    EXPECT_EQ(record_->Location(), L"C:\\Windows");
    EXPECT_FALSE(IsExcludedThread());

    // Exclusion follows the latest location in both directions: entering this one sets it, and the
    // plain path after it clears it.
    EXPECT_EQ(browser_.point.FireDocumentComplete(ControlPanel), S_OK);
    EXPECT_EQ(record_->Location(), ControlPanel);
    EXPECT_TRUE(IsExcludedThread());
    EXPECT_EQ(browser_.point.FireDocumentComplete(L"C:\\"), S_OK);
    EXPECT_FALSE(IsExcludedThread());
}

// A tab that navigates to where it already is gets a new view, whose entry starts without a
// location: the repeated URL is its location again, also an excluded one.
TEST_F(DocumentComplete, ARepeatedUrlReachesTheNewViewOfTheTab) {
    // The excluded location comes last on purpose, since the check after the loop expects the
    // thread to be excluded still.
    for (const wchar_t* location : {L"C:\\Users", ControlPanel}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(location)));
        EXPECT_EQ(browser_.point.FireDocumentComplete(location), S_OK);
        EXPECT_EQ(record_->Location(), location);
        // Taken before the location is cleared, so that the repeated event can be shown to restore
        // the same answer, true or false.
        const bool excluded = IsExcludedThread();
        record_->SetLocation(L"");  // the new view's entry
        EXPECT_EQ(browser_.point.FireDocumentComplete(location), S_OK);
        EXPECT_EQ(record_->Location(), location);
        EXPECT_EQ(IsExcludedThread(), excluded);
    }
    EXPECT_TRUE(IsExcludedThread());
    EXPECT_EQ(browser_.point.FireDocumentComplete(L"C:\\users"), S_OK);  // case counts
    EXPECT_EQ(record_->Location(), L"C:\\users");
}

TEST_F(DocumentComplete, TextEndsAtItsFirstNullAndANullBstrIsEmpty) {
    record_->SetLocation(L"before");
    // A null BSTR is by convention an empty string, so it has to overwrite the old location and
    // not be skipped as a missing argument.
    EXPECT_EQ(browser_.point.FireDocumentComplete(nullptr), S_OK);
    EXPECT_EQ(record_->Location(), L"");

    // The six characters are C, colon, backslash, A, a null and B. The BSTR's length covers them
    // all, but the record keeps the four before the null.
    BSTR embedded = SysAllocStringLen(L"C:\\A\0B", 6);
    VARIANT url;
    url.vt = VT_BSTR;
    url.bstrVal = embedded;
    // Automation lists arguments last first, and the URL is DocumentComplete's last one, so the
    // sink finds it at index 0. It comes as a reference to a VARIANT that holds the BSTR.
    VARIANT argument;
    argument.vt = VT_BYREF | VT_VARIANT;
    argument.pvarVal = &url;
    EXPECT_EQ(Fire(DISPID_DOCUMENTCOMPLETE, &argument, 1), S_OK);
    EXPECT_EQ(record_->Location(), L"C:\\A");
    SysFreeString(embedded);
}

TEST_F(DocumentComplete, OtherEventsAndMalformedArgumentsAreIgnored) {
    ASSERT_EQ(browser_.point.FireDocumentComplete(L"C:\\Start"), S_OK);
    // Set directly, so that it differs from every URL fired here: any event that was not ignored
    // would replace it.
    record_->SetLocation(L"kept");

    BSTR text = SysAllocString(L"C:\\Other");
    VARIANT inner;
    inner.vt = VT_BSTR;
    inner.bstrVal = text;
    VARIANT number;
    number.vt = VT_I4;
    number.lVal = 5;

    // A plain struct copy, so `direct`, `inner` and the references below all share the one BSTR.
    // It is freed once, at the end; clearing the VARIANTs as well would free it again.
    VARIANT direct = inner;  // a BSTR that is not behind a VARIANT reference
    VARIANT byRefNumber;
    byRefNumber.vt = VT_BYREF | VT_VARIANT;
    byRefNumber.pvarVal = &number;
    VARIANT byRefNull;
    byRefNull.vt = VT_BYREF | VT_VARIANT;
    byRefNull.pvarVal = nullptr;
    VARIANT byRefBstr;
    byRefBstr.vt = VT_BYREF | VT_BSTR;
    byRefBstr.pbstrVal = &text;
    VARIANT good;
    good.vt = VT_BYREF | VT_VARIANT;
    good.pvarVal = &inner;

    EXPECT_EQ(Fire(DISPID_DOCUMENTCOMPLETE, nullptr, 0), S_OK);  // empty argument array
    EXPECT_EQ(Fire(DISPID_DOCUMENTCOMPLETE, &good, 0), S_OK);    // count says empty
    EXPECT_EQ(Fire(DISPID_DOCUMENTCOMPLETE, &direct, 1), S_OK);
    EXPECT_EQ(Fire(DISPID_DOCUMENTCOMPLETE, &byRefNumber, 1), S_OK);
    EXPECT_EQ(Fire(DISPID_DOCUMENTCOMPLETE, &byRefNull, 1), S_OK);
    EXPECT_EQ(Fire(DISPID_DOCUMENTCOMPLETE, &byRefBstr, 1), S_OK);
    // The argument is well formed here and only the member id differs, so it is the id that makes
    // the sink pass over the event.
    EXPECT_EQ(Fire(250 /* BeforeNavigate2 */, &good, 1), S_OK);
    EXPECT_EQ(record_->Location(), L"kept");

    EXPECT_EQ(sink_->Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr,
                            nullptr, nullptr),
              E_INVALIDARG);
    // A null parameter block is an error even for an event that would be ignored, so it is checked
    // before the member id.
    EXPECT_EQ(sink_->Invoke(250, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(record_->Location(), L"kept");

    // The result and the argument index are optional outputs of Invoke. Both are given marker
    // values to show that a handled event leaves them alone.
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_I2;
    UINT argumentError = 99;
    DISPPARAMS params = {&good, nullptr, 1, 0};
    EXPECT_EQ(sink_->Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, &params, &result,
                            nullptr, &argumentError),
              S_OK);
    // The same `good` argument that was ignored with a count of 0 is taken with a count of 1.
    EXPECT_EQ(record_->Location(), L"C:\\Other");
    EXPECT_EQ(result.vt, VT_I2);  // never written
    EXPECT_EQ(argumentError, 99u);
    SysFreeString(text);
}

TEST_F(DocumentComplete, OnAThreadWithoutARecordNothingIsWritten) {
    DWORD otherThread = 0;
    // The sink was connected on the test's thread but is called on this one, and the calling
    // thread decides which record is looked up. Joining at once keeps the two threads from
    // touching the record together.
    std::thread([&] {
        otherThread = GetCurrentThreadId();
        EXPECT_EQ(browser_.point.FireDocumentComplete(L"C:\\Elsewhere"), S_OK);
        // The event does not create a record for a thread that lacks one.
        EXPECT_EQ(FolderWindowMap.Find(otherThread), nullptr);
    }).join();
    EXPECT_EQ(record_->Location(), L"");  // the test thread's record is not the caller's

    // The same URL on the thread that has the record is written there.
    EXPECT_EQ(browser_.point.FireDocumentComplete(L"C:\\Elsewhere"), S_OK);
    EXPECT_EQ(record_->Location(), L"C:\\Elsewhere");
}

// Two browsers that name no tab both write the thread's newest entry: each event is a
// navigation, the repeated one too.
TEST_F(DocumentComplete, TwoSinksOnOneThreadEachWriteTheirEveryEvent) {
    CObjectWithSite* second = CreateObject();
    FakeBrowser otherBrowser;
    ASSERT_EQ(second->SetSite(&otherBrowser), S_OK);
    EXPECT_EQ(browser_.point.FireDocumentComplete(L"C:\\One"), S_OK);
    EXPECT_EQ(otherBrowser.point.FireDocumentComplete(L"C:\\Two"), S_OK);
    EXPECT_EQ(record_->Location(), L"C:\\Two");
    EXPECT_EQ(browser_.point.FireDocumentComplete(L"C:\\One"), S_OK);  // repeated for this sink
    EXPECT_EQ(record_->Location(), L"C:\\One");
    // `otherBrowser` is a local of the test, so the object that refers to it has to be released
    // before the test returns.
    second->Release();
}

// A client written in C passes the class and interface as pointers, which may be null: the
// built DLL's exports, called that way, answer each misuse with an error.
TEST(ComMisuse, NullArgumentsToTheExportsAreErrors) {
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(const CLSID*, const IID*, void**);
    using CreateInstanceFn =
        HRESULT(STDMETHODCALLTYPE*)(IClassFactory*, IUnknown*, const IID*, void**);
    // The DLL is a module of its own with its own factory and counts, so DllLockCount() in this
    // test program says nothing about it.
    HMODULE dll = LoadLibraryW(host_test::WindowsPath(FROSTVANE_DLL).c_str());
    ASSERT_NE(dll, nullptr);
    // The C++ declarations take the ids as references, which cannot be null. At the binary level a
    // reference is passed as a pointer, so calling through this type lets the test send null.
    const auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);

    struct Case {
        const char* name;
        const CLSID* clsid;
        const IID* iid;
        bool withOut;
        HRESULT result;
    };
    // The rows also fix which check wins: a null out pointer gives E_POINTER even when the class
    // is null too.
    const Case cases[] = {
        {"null class", nullptr, &IID_IClassFactory, true, E_INVALIDARG},
        {"null interface", &FrostvaneClsid, nullptr, true, E_INVALIDARG},
        {"null class and interface", nullptr, nullptr, true, E_INVALIDARG},
        {"null out", &FrostvaneClsid, &IID_IClassFactory, false, E_POINTER},
        {"null class and out", nullptr, &IID_IClassFactory, false, E_POINTER},
        {"another class", &IID_IDispatch, &IID_IClassFactory, true, CLASS_E_CLASSNOTAVAILABLE},
        {"well formed", &FrostvaneClsid, &IID_IClassFactory, true, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = &out;
        EXPECT_EQ(getClassObject(c.clsid, c.iid, c.withOut ? &out : nullptr), c.result);
        if (c.result == S_OK) {
            ASSERT_NE(out, nullptr);
            // Each successful call hands out a reference that the caller has to return.
            static_cast<IUnknown*>(out)->Release();
        } else if (c.withOut) {
            EXPECT_EQ(out, nullptr);
        }
    }

    // The factory's CreateInstance, reached through its vtable as a C client does.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        getClassObject(&FrostvaneClsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    // IUnknown's three methods fill slots 0 to 2, so CreateInstance, the first method of
    // IClassFactory itself, is slot 3. Called this way, the object goes in as an explicit first
    // argument.
    const auto createInstance =
        reinterpret_cast<CreateInstanceFn>((*reinterpret_cast<void***>(factory))[3]);
    void* object = &object;
    EXPECT_EQ(createInstance(factory, nullptr, nullptr, &object), E_INVALIDARG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(createInstance(factory, nullptr, &IID_IObjectWithSite, nullptr), E_POINTER);
    ASSERT_EQ(createInstance(factory, nullptr, &IID_IObjectWithSite, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();
    factory->Release();
    // Must come last: the factory's and the object's code and vtables live in the DLL, and
    // FreeLibrary does not ask DllCanUnloadNow before unmapping it.
    FreeLibrary(dll);
}

// Sites that answer S_OK with a null interface pointer: SetSite answers an error and keeps
// only what it was really given.
TEST(ComMisuse, SitesThatAnswerSuccessWithoutAnInterface) {
    struct Case {
        const char* name;
        FakeBrowserOptions options;
        HRESULT result;
        bool keepsBrowser;
    };
    // A missing browser or container gives E_FAIL in SitesThatCannotBeConnected, while one
    // reported as found but null gives E_NOINTERFACE here. For the connection point the answer is
    // E_FAIL in both cases.
    const Case cases[] = {
        {"site gives a null browser", {.nullBrowser = true}, E_NOINTERFACE, false},
        {"browser gives a null container", {.nullContainer = true}, E_NOINTERFACE, true},
        {"container gives a null connection point", {.nullEventsPoint = true}, E_FAIL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LONG before = DllLockCount();
        CObjectWithSite* object = CreateObject();
        FakeBrowser site(c.options);
        EXPECT_EQ(object->SetSite(&site), c.result);
        EXPECT_EQ(object->browser.Get() != nullptr, c.keepsBrowser);
        EXPECT_EQ(object->connectionPoint.Get(), nullptr);
        EXPECT_TRUE(site.point.advised.empty());
        // This also drops the browser that two of the rows have kept, so a half-made connection
        // can be cleared without destroying the object.
        EXPECT_EQ(object->SetSite(nullptr), S_OK);  // and the object stays usable
        object->Release();
        EXPECT_EQ(site.refs, 0);
        EXPECT_EQ(site.point.refs, 0);
        EXPECT_EQ(DllLockCount(), before);
    }
}
