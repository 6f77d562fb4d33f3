#include "core/App/AccessModel.h"

namespace kestrune {

// store_ is declared before settings_, so it already exists when load is called on it.
AccessModel::AccessModel(std::shared_ptr<SettingsStore> defaults)
    : store_(std::move(defaults)), settings_(store_.load()) {}

void AccessModel::attach(const std::shared_ptr<SharingServer>& server) {
    server_ = server;
    // A null server detaches the old one; the last known devices stay and onChanged is not called.
    if (!server) return;
    devices_ = server->devices();
    server->setAllowControl(settings_.allowControl);
    server->setKeepAwake(settings_.keepAwake);
    if (onChanged) onChanged();
}

void AccessModel::setAllowControl(bool allowed) {
    save(settings_.withAllowControl(allowed));
    if (auto server = server_.lock()) server->setAllowControl(allowed);
}

void AccessModel::setKeepAwake(bool on) {
    save(settings_.withKeepAwake(on));
    if (auto server = server_.lock()) server->setKeepAwake(on);
}

void AccessModel::setStartOnLaunch(bool on) { save(settings_.withStartOnLaunch(on)); }

void AccessModel::setDevices(std::vector<PairedDevice> devices) {
    devices_ = std::move(devices);
    if (onChanged) onChanged();
}

// The field is updated and stored before onChanged, so a listener reads the new value. The setters
// tell the server only after this returns.
void AccessModel::save(SharingSettings settings) {
    settings_ = settings;
    store_.save(settings_);
    if (onChanged) onChanged();
}

}  // namespace kestrune
