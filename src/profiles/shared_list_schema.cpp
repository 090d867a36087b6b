#include "profiles/shared_list_schema.h"

namespace shared_list_schema {
namespace {

// Advisory lock keys of this product, chosen once; other software on the same database would
// have to pick the very same numbers to get in the way.
constexpr char MIGRATION_LOCK[] = "726500101";

// Migration 1: the table, its stamps and its announcements, one statement each.
const QList<QByteArray> FIRST_SCHEMA = {
    R"sql(CREATE TABLE kestrune.profiles (
    id text PRIMARY KEY,
    position bigserial NOT NULL,
    name text NOT NULL,
    host text NOT NULL,
    port integer NOT NULL DEFAULT 3389,
    username text NOT NULL DEFAULT '',
    "group" text NOT NULL DEFAULT 'Servers',
    notes text NOT NULL DEFAULT '',
    resolution text NOT NULL DEFAULT 'Fit window',
    color_depth integer NOT NULL DEFAULT 32,
    clipboard boolean NOT NULL DEFAULT true,
    drives boolean NOT NULL DEFAULT false,
    printers boolean NOT NULL DEFAULT false,
    audio boolean NOT NULL DEFAULT true,
    admin_session boolean NOT NULL DEFAULT false,
    multi_monitor boolean NOT NULL DEFAULT false,
    gateway text NOT NULL DEFAULT '',
    auto_reconnect boolean NOT NULL DEFAULT true,
    protocol text NOT NULL DEFAULT 'RDP',
    ssh_auth text NOT NULL DEFAULT 'Password',
    ssh_key_path text NOT NULL DEFAULT '',
    ssh_agent boolean NOT NULL DEFAULT false,
    deleted boolean NOT NULL DEFAULT false,
    revision bigint NOT NULL,
    updated_at timestamptz NOT NULL,
    updated_by text NOT NULL))sql",
    "CREATE INDEX profiles_revision ON kestrune.profiles (revision)",
    "CREATE SEQUENCE kestrune.profile_revisions",
    // Writers take turns from their first changed row to their commit, so revisions become
    // visible in the order they were given: a client that has seen revision n has seen every
    // one below it.
    R"sql(CREATE FUNCTION kestrune.stamp_profile() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_advisory_xact_lock(726500102);
    NEW.revision := nextval('kestrune.profile_revisions');
    NEW.updated_at := now();
    NEW.updated_by := session_user;
    RETURN NEW;
END $$)sql",
    "CREATE TRIGGER stamp BEFORE INSERT OR UPDATE ON kestrune.profiles "
    "FOR EACH ROW EXECUTE FUNCTION kestrune.stamp_profile()",
    // One announcement per statement, however many rows it changed.
    R"sql(CREATE FUNCTION kestrune.announce_profiles() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    newest bigint;
BEGIN
    SELECT max(revision) INTO newest FROM changed;
    IF newest IS NOT NULL THEN
        PERFORM pg_notify('kestrune_profiles', newest::text);
    END IF;
    RETURN NULL;
END $$)sql",
    "CREATE TRIGGER announce_insert AFTER INSERT ON kestrune.profiles "
    "REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION kestrune.announce_profiles()",
    "CREATE TRIGGER announce_update AFTER UPDATE ON kestrune.profiles "
    "REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION kestrune.announce_profiles()",
    // A row deleted by hand stays as deleted, so that every client learns of it by its revision.
    R"sql(CREATE FUNCTION kestrune.keep_deleted_profile() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    UPDATE kestrune.profiles SET deleted = true WHERE id = OLD.id AND NOT deleted;
    RETURN NULL;
END $$)sql",
    "CREATE TRIGGER keep_deleted BEFORE DELETE ON kestrune.profiles "
    "FOR EACH ROW EXECUTE FUNCTION kestrune.keep_deleted_profile()",
};

// Migration 2: the jump hosts and tunnels of a profile, as the JSON arrays of the profile file.
const QList<QByteArray> PROFILE_LISTS = {
    "ALTER TABLE kestrune.profiles ADD COLUMN jump_hosts jsonb NOT NULL DEFAULT '[]', "
    "ADD COLUMN tunnels jsonb NOT NULL DEFAULT '[]'",
};

}  // namespace

const QList<QList<QByteArray>>& migrations()
{
    static const QList<QList<QByteArray>> list = {FIRST_SCHEMA, PROFILE_LISTS};
    return list;
}

int latest_version() { return migrations().size(); }

PgStatement version_query() { return {"SELECT coalesce(max(version), 0) FROM kestrune.schema_migrations"}; }

PgRequest upgrade_request()
{
    PgRequest request;
    request.transaction = true;
    request.statements.push_back({QByteArray("SELECT pg_advisory_xact_lock(") + MIGRATION_LOCK + ")"});
    request.statements.push_back({"CREATE SCHEMA IF NOT EXISTS kestrune"});
    request.statements.push_back({"CREATE TABLE IF NOT EXISTS kestrune.schema_migrations ("
                                  "version integer PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now(), "
                                  "applied_by text NOT NULL DEFAULT session_user)"});
    // Each statement of a migration runs only while the version table does not list it yet, one
    // EXECUTE each so that every statement sees what the one before made; the lock keeps a
    // second client out until the first one's commit shows the new versions.
    for (int number = 1; number <= latest_version(); ++number) {
        const QByteArray version = QByteArray::number(number);
        const QByteArray unless_applied = "DO $migration$ BEGIN IF NOT EXISTS (SELECT FROM kestrune.schema_migrations "
                                          "WHERE version = " + version + ") THEN ";
        for (const QByteArray& statement : migrations()[number - 1])
            request.statements.push_back({unless_applied + "EXECUTE $body$" + statement + "$body$; END IF; END $migration$"});
        request.statements.push_back({unless_applied + "INSERT INTO kestrune.schema_migrations (version) VALUES ("
                                      + version + "); END IF; END $migration$"});
    }
    return request;
}

}  // namespace shared_list_schema
