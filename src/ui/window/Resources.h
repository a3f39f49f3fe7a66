#pragma once

/// Registers the compiled-in resource bundles for the lifetime of the object. Registration is
/// explicit because the linker would drop an unreferenced constructor from a static library.
class CResourceBundles {
public:
    CResourceBundles();
    ~CResourceBundles();
    CResourceBundles(const CResourceBundles&) = delete;
    CResourceBundles& operator=(const CResourceBundles&) = delete;
};
