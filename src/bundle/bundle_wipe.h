#pragma once
// A Bundle carries secrets and private keys in the clear; the export and the import overwrite
// them with zeros once done, on every way out.
#include "core/wipe.h"
#include "records/bundle.h"

namespace ql {

class BundleWipe {
public:
    explicit BundleWipe(Bundle& bundle) : bundle_(bundle) {}
    ~BundleWipe() {
        for (auto& [id, secret] : bundle_.secrets) wipe_string(secret);
        for (auto& key : bundle_.keys) wipe_string(key.data_b64);
    }
    BundleWipe(const BundleWipe&) = delete;
    BundleWipe& operator=(const BundleWipe&) = delete;

private:
    Bundle& bundle_;
};

} // namespace ql
