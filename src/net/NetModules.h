// The modules of the play logs, the HTTP client and server, commands between
// instances and e-mail.
//
// TCoreLoggingModule ("Core Logging Mechanisms"): the text-file log; and it
// switches the configured log interfaces on when the playout starts
// ("INSTANCE_STARTUP"), so plays are logged only by the program that plays.
// The SQL play log joins the SQL databases module (InstallNetRegistrations).
#pragma once

#include <memory>
#include <string>

#include "app/BaseModule.h"
#include "framework/MessageQueue.h"

namespace tessaron {

class TCoreLoggingModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  void Finalize() override;

 private:
  void HandleInstanceMessage(const TRef<IBaseMessage>& iMessage);
  std::unique_ptr<TMessageQueue> fInstanceQueue;
};

// "HTTP-based Communication and Logging": the web play logs (GET, POST), the
// stream-title logs (Shoutcast, Icecast 2) and the scripts' HTTP functions.
// Its end waits (bounded) for the request threads still running.
class THTTPModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  void Finalize() override;
};

// Makes the SQL databases module (db/DBModules.h, a lower layer) register
// the SQL play log; called before the modules are made.
void InstallNetRegistrations();

}  // namespace tessaron
