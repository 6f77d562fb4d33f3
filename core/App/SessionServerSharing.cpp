/*
 * Forwards each SharingServer call to the session server, adding no state or checks of its own.
 * Control permission, revoking and the device list go one step further, to the server's access
 * controller. server_ must not be null, because each call dereferences it.
 */
#include "core/App/SessionServerSharing.h"

#include "core/Access/AccessController.h"
#include "core/Server/SessionServer.h"

namespace kestrune {

std::optional<std::vector<uint8_t>> SessionServerSharing::start() { return server_->start(); }

std::optional<std::vector<uint8_t>> SessionServerSharing::prepareSecret() { return server_->prepareSecret(); }

void SessionServerSharing::startSharing() { server_->startSharing(); }

void SessionServerSharing::stopSharing() { server_->stopSharing(); }

void SessionServerSharing::setKeepAwake(bool on) { server_->setKeepAwake(on); }

void SessionServerSharing::setAllowControl(bool allowed) { server_->access()->setAllowControl(allowed); }

void SessionServerSharing::revoke(const std::string& key) { server_->access()->revoke(key); }

std::vector<PairedDevice> SessionServerSharing::devices() const { return server_->access()->devices(); }

}  // namespace kestrune
