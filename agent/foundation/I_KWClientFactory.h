#pragma once
// Makes the service-specific clients of a product. The agent's generic factory
// makes only the remote vault.
class C_KWVault;
class C_KWDataLoginInfo;
class FluReply;
class I_KWConnectionTypeDetector;

// The login hook of the service client; the agent has none. When installed it
// replaces the login exchange: it logs in with the record and keeps the reply,
// whose one META block names the session.
class I_KWLoginHook {
 public:
  virtual ~I_KWLoginHook() = default;
  virtual int Login(const C_KWDataLoginInfo* record, const FluReply*& reply) = 0;
};

class I_KWClientFactory {
 public:
  virtual ~I_KWClientFactory() = default;
  virtual I_KWLoginHook* CreateLoginHook() = 0;
  virtual I_KWConnectionTypeDetector* CreateConnectionTypeDetector() = 0;
  virtual C_KWVault* CreateVault() = 0;
  virtual void* CreateExtraClient() = 0;
};

class C_KWGenericFactory : public I_KWClientFactory {
 public:
  I_KWLoginHook* CreateLoginHook() override { return nullptr; }
  I_KWConnectionTypeDetector* CreateConnectionTypeDetector() override { return nullptr; }
  // The remote vault does not exist yet in this build: no vault is made.
  C_KWVault* CreateVault() override { return nullptr; }
  void* CreateExtraClient() override { return nullptr; }
};
