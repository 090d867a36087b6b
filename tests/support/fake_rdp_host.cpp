/*
 * Implements the fake Remote Desktop host that install_fake_rdp hands to the backend's factory.
 * Each host made is appended to script.hosts, and each load, property write, property read,
 * sub-object request and dynamic call is appended to script.log as text, so a test can compare the
 * log against an expected sequence. Sub-objects write to the same log under their own name and log
 * their release when destroyed. Hosts and sub-objects hold the script by reference, so it must
 * outlive all of them.
 */
#include "support/fake_rdp_host.h"

namespace {

// Formats a value for the log: bools as true or false, integers as digits, strings in double
// quotes, and anything else as its type name in angle brackets; a QString h gives "h" with quotes.
QString as_text(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Bool: return value.toBool() ? "true" : "false";
    case QVariant::Int:
    case QVariant::LongLong: return QString::number(value.toLongLong());
    case QVariant::String: return "\"" + value.toString() + "\"";
    default: return QString("<%1>").arg(value.typeName());
    }
}

class FakeSubObject : public RdpSubObject {
public:
    FakeSubObject(FakeRdpScript& script, QString name) : script(script), name(std::move(name)) {}
    ~FakeSubObject() override { script.log << name + " released"; }
    void set_property(const char* property, const QVariant& value) override
    {
        script.log << name + "." + property + "=" + as_text(value);
    }

private:
    FakeRdpScript& script;
    QString name;
};

class FakeRdpHost : public RdpHost {
public:
    FakeRdpHost(QWidget* parent, FakeRdpScript& script) : RdpHost(parent), script(script) {}

    bool set_control(const QString& id) override
    {
        // Only identifiers listed in loadable succeed; a refused load writes nothing to the log.
        if (!script.loadable.contains(id))
            return false;
        script.log << "load " + id;
        return true;
    }
    void set_property(const char* name, const QVariant& value) override
    {
        script.log << QString(name) + "=" + as_text(value);
    }
    QVariant get_property(const char* name) override
    {
        script.log << QString("read ") + name;
        // Only "Connected" reads the scripted value; any other name reads an invalid QVariant.
        return QString(name) == "Connected" ? script.connected : QVariant();
    }
    std::unique_ptr<RdpSubObject> sub_object(const QString& name) override
    {
        const bool present = script.sub_objects.contains(name);
        script.log << "ask " + name + (present ? "" : " (missing)");
        // A missing sub-object gives null after logging "(missing)", so callers must check before
        // use.
        if (!present)
            return nullptr;
        return std::make_unique<FakeSubObject>(script, name);
    }
    bool dynamic_call(const char* signature) override
    {
        script.log << signature;
        return true;
    }

private:
    FakeRdpScript& script;
};

}  // namespace

void install_fake_rdp(FakeRdpScript& script)
{
    // The lambda captures the script by reference, so every host made while installed writes to
    // the same log.
    platform::set_rdp_host_factory([&script](QWidget* parent) {
        auto* host = new FakeRdpHost(parent, script);
        script.hosts << host;
        return host;
    });
}

// Installs an empty factory function in place of the fake one.
void uninstall_fake_rdp() { platform::set_rdp_host_factory({}); }
