#pragma once
// Small COM helpers for the WebView2 window, in place of WRL (which mingw-w64 does not have): an owning
// interface pointer and completion/event handler objects made from a callable.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace orvane {

// Owns one reference to a COM object.
template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* adopt) : p_(adopt) {}
    Com(const Com& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Com& operator=(Com o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Com() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out parameter: releases what is held first.
    T** put() {
        reset();
        return &p_;
    }
    // Another interface of the same object, or an empty pointer when the object has none.
    template <class U>
    Com<U> query(const IID& iid) const {
        Com<U> out;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* p_ = nullptr;
};

// A handler object for the interface `I` (with the interface id `iid`) whose Invoke calls `fn`; an
// exception that `fn` lets out becomes E_UNEXPECTED.
template <class I, const IID& iid, class... A>
class Handler final : public I {
public:
    explicit Handler(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, iid) || IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // The runtime calls this from its own frames: no C++ exception may unwind through them.
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
        try {
            return fn_(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    std::atomic<ULONG> refs_{1};
    std::function<HRESULT(A...)> fn_;
};

template <class I, const IID& iid, class M>
struct HandlerFor;
template <class I, const IID& iid, class C, class... A>
struct HandlerFor<I, iid, HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
    using type = Handler<I, iid, A...>;
};

// A new handler of interface `I`, holding one reference for the caller.
template <class I, const IID& iid, class F>
Com<I> make_handler(F fn) {
    using H = typename HandlerFor<I, iid, decltype(&I::Invoke)>::type;
    return Com<I>(new H(std::move(fn)));
}

}  // namespace orvane
