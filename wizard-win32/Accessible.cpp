/*
 * Gives screen readers a control's accessible object with some properties replaced, as an
 * Annotation says. Annotate installs a subclass procedure whose reference data is the annotation
 * pointer. When the procedure gets WM_GETOBJECT for the client area, it asks the system for the
 * control's standard object and wraps it in an AnnotatedAccessible. The wrapper answers the
 * annotated properties itself and passes every other call, and every call for a child item, to the
 * standard object. The subclass removes itself when the control gets WM_NCDESTROY.
 */
#include "Accessible.h"

// <windows.h> comes without its rarely used parts (WIN32_LEAN_AND_MEAN): these are named here.
#include <commctrl.h>
#include <oleacc.h>

#include <cwchar>

// The interfaces' ids come through __uuidof: the toolchain's libraries for the accessibility
// calls and for the ids both define IID_IAccessible, and naming it would link both.

namespace velmora::win32 {
namespace {

// Annotations apply only to the control itself; calls about child items go to the system's object
// unchanged.
bool IsSelf(const VARIANT& child) {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// Returns a newly allocated BSTR that the caller frees: E_INVALIDARG when there is nowhere to put
// it, E_OUTOFMEMORY when allocation fails.
HRESULT Text(const std::wstring& text, BSTR* out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Empty when the window has no text or GetWindowTextLengthW fails, for example for a null handle.
std::wstring WindowTextOf(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    // One more slot than the length, because GetWindowTextW writes a terminator. The resize keeps
    // only the count it reports copying, which may be shorter than the length asked for.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

// The system's accessible object of a control with some of its properties replaced. It keeps a
// copy of the annotation and reads what changes (a value, a description) from the windows when
// asked, so that it may outlive the control: it then tells what the system's object tells.
class AnnotatedAccessible : public IAccessible {
public:
    // Takes over the caller's reference to `standard` and releases it in the destructor. The copy
    // operations are deleted, because two copies would release it twice.
    AnnotatedAccessible(HWND control, IAccessible* standard, const Annotation& annotation)
        : control_(control), standard_(standard), annotation_(annotation) {}
    virtual ~AnnotatedAccessible() { standard_->Release(); }
    AnnotatedAccessible(const AnnotatedAccessible&) = delete;
    AnnotatedAccessible& operator=(const AnnotatedAccessible&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // IAccessible derives from IDispatch, which derives from IUnknown, so one pointer serves
        // all three ids.
        if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = ::InterlockedDecrement(&references_);
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IDispatch: not offered; clients use the IAccessible methods.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible: what the annotation replaces.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (IsSelf(child) && !annotation_.name.empty()) {
            return Text(annotation_.name, name);
        }
        return standard_->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        if (IsSelf(child)) {
            // Only the control's own value is replaced. Child items and the Standard case fall
            // through to the system's object.
            switch (annotation_.value) {
                case Annotation::Value::Hidden:
                    if (value != nullptr) {
                        *value = nullptr;
                    }
                    return E_ACCESSDENIED;
                // The value is read from GWLP_USERDATA on each call. A stored 42 reads as "42%".
                case Annotation::Value::Percent: {
                    const auto percent = ::GetWindowLongPtrW(control_, GWLP_USERDATA);
                    wchar_t text[16];
                    std::swprintf(text, 16, L"%d%%", static_cast<int>(percent));
                    return Text(text, value);
                }
                case Annotation::Value::Standard:
                    break;
            }
        }
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        if (IsSelf(child)) {
            // The sibling is looked up under the control's parent on every call, so the
            // description follows that label's current text. A missing sibling gives an empty
            // description.
            if (annotation_.descriptionFrom != 0) {
                HWND from = ::GetDlgItem(::GetParent(control_), annotation_.descriptionFrom);
                return Text(WindowTextOf(from), description);
            }
            if (!annotation_.description.empty()) {
                return Text(annotation_.description, description);
            }
        }
        return standard_->get_accDescription(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        // With a null `role` the call goes to the system's object, which then decides what to
        // return.
        if (IsSelf(child) && annotation_.role != 0 && role != nullptr) {
            role->vt = VT_I4;
            role->lVal = annotation_.role;
            return S_OK;
        }
        return standard_->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        // The added flags are OR-ed onto the system's state only after it succeeds with a VT_I4. A
        // focusable password box, for example, reads as focusable and protected.
        const HRESULT result = standard_->get_accState(child, state);
        if (SUCCEEDED(result) && IsSelf(child) && state != nullptr && state->vt == VT_I4) {
            state->lVal |= static_cast<LONG>(annotation_.addedStates);
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (IsSelf(child) && !annotation_.defaultAction.empty()) {
            return Text(annotation_.defaultAction, action);
        }
        return standard_->get_accDefaultAction(child, action);
    }

    // IAccessible: the rest, as the system's object tells it.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return standard_->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        return standard_->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** dispatch) override {
        return standard_->get_accChild(child, dispatch);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
        return standard_->get_accFocus(child);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return standard_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) override {
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
        return standard_->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return standard_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // Starts at 1 for the creator's reference, which AnnotatedProc drops once LresultFromObject
    // has taken the object.
    LONG references_ = 1;
    HWND control_;
    IAccessible* standard_;
    const Annotation annotation_;
};

LRESULT CALLBACK AnnotatedProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                               UINT_PTR id, DWORD_PTR data) {
    // OBJID_CLIENT is a negative LONG, and on 64-bit lParam does not sign-extend it. The
    // comparison is therefore made on the low 32 bits. Other object ids, and a failure to get the
    // system's object, go to the default handling.
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        IAccessible* standard = nullptr;
        if (SUCCEEDED(::CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                                  reinterpret_cast<void**>(&standard)))) {
            // The annotation is copied into the wrapper, so a client holding the object after the
            // control is gone does not read freed memory.
            auto* annotated = new AnnotatedAccessible(control, standard,
                                                      *reinterpret_cast<const Annotation*>(data));
            const LRESULT result = ::LresultFromObject(__uuidof(IAccessible), wParam, annotated);
            annotated->Release();
            return result;
        }
    }
    // The subclass removes itself before the last message. The control still receives WM_NCDESTROY
    // through DefSubclassProc.
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(control, AnnotatedProc, id);
    }
    return ::DefSubclassProc(control, message, wParam, lParam);
}

}  // namespace

// The subclass id is always 1. Annotating a control again replaces its annotation pointer rather
// than adding a second subclass.
void Annotate(HWND control, const Annotation* annotation) {
    ::SetWindowSubclass(control, AnnotatedProc, 1, reinterpret_cast<DWORD_PTR>(annotation));
}

}  // namespace velmora::win32
