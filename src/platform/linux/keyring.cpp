/*
 * Turns libsecret's asynchronous Secret Service calls into blocking ones, each run on a private
 * GLib main context under a time-out. A subtype of SecretService runs every prompt itself and
 * counts the open ones in a shared OpenPrompts; each Call's deadline reads that count and keeps
 * waiting while the user answers. Each public method takes the mutex, gets the cached service
 * (opening it on first use), runs one or more Calls, and turns the GLib result or error into an
 * Outcome. A call that the service leaves unanswered makes service() fail at once for
 * REST_AFTER_SILENCE_MS. Several error paths drop the cached service, so the next call opens a new
 * one.
 */
#include "platform/linux/keyring.h"

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <utility>

namespace platform::linux_backend {

// The prompts of the service that stand open, waiting for the user.
struct OpenPrompts {
    // Restarted only when the count rises from zero, so it measures how long prompts have stood
    // open without a break, not the age of the newest one.
    int count = 0;
    QElapsedTimer since;
};

}  // namespace platform::linux_backend

using platform::linux_backend::OpenPrompts;

// A service of our own type, which runs the prompts itself: to see when one waits for the
// user, and because libsecret's own never ends, or crashes, when a prompt is dismissed with a
// result of another type than the one expected.
extern "C" {
// The parent comes first so that a SecretService pointer to an instance can be cast to this struct
// and back. prompts stays null until service() sets it, and forget_service() clears it again.
struct KestruneSecretService {
    SecretService parent;
    OpenPrompts* prompts;
};
struct KestruneSecretServiceClass {
    SecretServiceClass parent_class;
};
}

// Registers the subtype of SECRET_TYPE_SERVICE and declares kestrune_secret_service_get_type,
// which service() passes to secret_service_open, along with the _init and _class_init functions
// defined below.
G_DEFINE_TYPE(KestruneSecretService, kestrune_secret_service, SECRET_TYPE_SERVICE)

namespace {

// Allocated for each prompt and handed to secret_prompt_perform as user data; on_prompt_performed
// frees it. It owns the task reference from g_task_new and the copy of the expected type.
struct PromptTask {
    GTask* task;
    GVariantType* expected;
    OpenPrompts* prompts;
};

// A dismissed prompt may carry a result of any type, such as an empty text. libsecret takes an
// empty list for an unlock that unlocked nothing, and a cancellation for every other prompt.
void return_prompt_result(GTask* task, const GVariantType* expected, GVariant* value)
{
    // A value is passed on when no type is expected or when it matches; the task then owns it and
    // unrefs it when done.
    if (value && (!expected || g_variant_is_of_type(value, expected))) {
        g_task_return_pointer(task, value, GDestroyNotify(g_variant_unref));
        return;
    }
    if (value)
        g_variant_unref(value);
    // For example, an unlock that expects "ao" but gets an empty text ends with an empty array of
    // object paths. Sinking the floating new variant gives the task a full reference.
    if (expected && g_variant_type_equal(expected, G_VARIANT_TYPE("ao")))
        g_task_return_pointer(task, g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0)),
                              GDestroyNotify(g_variant_unref));
    else
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "The prompt was dismissed.");
}

void on_prompt_performed(GObject* source, GAsyncResult* result, gpointer data)
{
    // The unique_ptr frees the PromptTask on every path. The count drops before the result is
    // looked at, so a failed prompt still closes.
    const std::unique_ptr<PromptTask> prompt(static_cast<PromptTask*>(data));
    if (prompt->prompts)
        --prompt->prompts->count;
    GError* error = nullptr;
    GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error);
    if (error)
        g_task_return_error(prompt->task, error);
    else
        return_prompt_result(prompt->task, prompt->expected, value);
    if (prompt->expected)
        g_variant_type_free(prompt->expected);
    // Balances the reference from g_task_new in perform_prompt.
    g_object_unref(prompt->task);
}

void perform_prompt(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                    GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
    OpenPrompts* prompts = reinterpret_cast<KestruneSecretService*>(self)->prompts;
    // Post-increment: with a count of 0 the timer starts and the count becomes 1; with a count of
    // 1 the timer is left running and the count becomes 2.
    if (prompts && prompts->count++ == 0)
        prompts->since.start();
    GTask* task = g_task_new(self, cancellable, callback, user_data);
    // Copied because return_type is only lent for this call; on_prompt_performed frees the copy.
    GVariantType* expected = return_type ? g_variant_type_copy(return_type) : nullptr;
    // The type is checked here, not by libsecret, which cannot tell a dismissed prompt apart.
    secret_prompt_perform(prompt, nullptr, nullptr, cancellable, on_prompt_performed,
                          new PromptTask{task, expected, prompts});
}

// Hands the task's variant, with its reference, to the caller, or returns null with error set.
GVariant* finish_prompt(SecretService*, GAsyncResult* result, GError** error)
{
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

}  // namespace

static void kestrune_secret_service_init(KestruneSecretService* self) { self->prompts = nullptr; }

static void kestrune_secret_service_class_init(KestruneSecretServiceClass* klass)
{
    // With these two slots replaced, every prompt that libsecret raises through an instance of
    // this type runs through perform_prompt and finish_prompt.
    klass->parent_class.prompt_async = perform_prompt;
    klass->parent_class.prompt_finish = finish_prompt;
}

namespace platform::linux_backend {
namespace {

constexpr int GRACE_AFTER_CANCEL_MS = 1000;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

HashTablePtr hash_table_of(const KeyringAttributes& attributes)
{
    // The table owns copies of both keys and values (g_free for each). The toUtf8() buffers are
    // temporaries that die at the end of each statement, so the copies are needed.
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        g_hash_table_insert(table.get(), g_strdup(it.key().toUtf8().constData()),
                            g_strdup(it.value().toUtf8().constData()));
    return table;
}

KeyringAttributes attributes_of(GHashTable* table)
{
    KeyringAttributes attributes;
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value))
        attributes.insert(QString::fromUtf8(static_cast<const char*>(key)),
                          QString::fromUtf8(static_cast<const char*>(value)));
    return attributes;
}

KeyringItem item_of(SecretItem* item)
{
    KeyringItem found;
    found.path = QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)));
    // Both the table and the label are new references that are released once they have been copied
    // into Qt types.
    if (GHashTable* attributes = secret_item_get_attributes(item)) {
        found.attributes = attributes_of(attributes);
        g_hash_table_unref(attributes);
    }
    if (gchar* label = secret_item_get_label(item)) {
        found.label = QString::fromUtf8(label);
        g_free(label);
    }
    found.modified = secret_item_get_modified(item);
    // Without its secret the item stayed locked: the search loads every secret it may read.
    SecretValue* value = secret_item_get_secret(item);
    // A null secret is the only sign of a locked item. An empty secret still counts as unlocked.
    found.locked = !value;
    if (value) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        found.secret = QByteArray(bytes, int(length));
        secret_value_unref(value);
    }
    return found;
}

QString text_of(const GError* error)
{
    return error && error->message ? QString::fromUtf8(error->message) : QString("unknown error");
}

}  // namespace

// One asynchronous libsecret call, run on the keyring's own main context until it ends or the
// time-out passes. The result lives in shared state, so a call given up on can still end later.
class Keyring::Call {
public:
    using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

    // Each Call runs once and owns its cancellable, which on_deadline cancels.
    explicit Call(Keyring& keyring) : keyring_(keyring), cancellable_(g_cancellable_new()) {}
    ~Call()
    {
        g_object_unref(cancellable_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The result of the call; null only when it did not even end after being cancelled.
    GAsyncResult* run(const Start& start)
    {
        // Pushed as thread default so that libsecret attaches its callbacks to this context, the
        // only one iterated below. It is popped before run returns.
        g_main_context_push_thread_default(keyring_.context_);
        // The heap copy of the shared_ptr keeps the Ending alive for on_done even after this Call
        // is destroyed, when a call that was given up ends later.
        start(cancellable_, on_done, new std::shared_ptr<Ending>(ending_));
        GSource* deadline = g_timeout_source_new(guint(keyring_.timeout_ms_));
        g_source_set_callback(deadline, on_deadline, this, nullptr);
        g_source_attach(deadline, keyring_.context_);
        // Blocks until on_done stores a result or on_deadline sets timed_out_. The deadline may
        // fire many times while a prompt is open.
        while (!ending_->result && !timed_out_)
            g_main_context_iteration(keyring_.context_, TRUE);
        g_source_destroy(deadline);
        g_source_unref(deadline);
        // After a time-out a result may still arrive during the grace period. Callers test
        // timed_out() first and discard any such result.
        if (timed_out_)
            wait_after_cancel();
        g_main_context_pop_thread_default(keyring_.context_);
        // Null after a time-out with no late end; callers then skip the matching _finish call.
        return ending_->result;
    }

    bool timed_out() const { return timed_out_; }
    bool prompt_given_up() const { return prompt_given_up_; }

private:
    struct Ending {
        GAsyncResult* result = nullptr;
        ~Ending()
        {
            if (result)
                g_object_unref(result);
        }
    };

    static void on_done(GObject*, GAsyncResult* result, gpointer data)
    {
        // Takes back ownership of the heap shared_ptr, freeing it once this callback has run. The
        // extra reference on the result is dropped by ~Ending.
        const std::unique_ptr<std::shared_ptr<Ending>> ending(static_cast<std::shared_ptr<Ending>*>(data));
        (*ending)->result = G_ASYNC_RESULT(g_object_ref(result));
    }

    // An open prompt waits for the user, not for the service; the clock starts again after it.
    // A prompt that nobody answers for long is given up, so the window does not stay frozen.
    static gboolean on_deadline(gpointer data)
    {
        Call* call = static_cast<Call*>(data);
        const OpenPrompts& prompts = *call->keyring_.prompts_;
        // The source repeats every timeout_ms_ while a prompt is open. For example, with 5000 and
        // 120000 ms and a prompt open from 2 s, the tick at 125 s sees 123 s elapsed and gives up.
        if (prompts.count > 0) {
            if (!prompts.since.hasExpired(call->keyring_.prompt_limit_ms_))
                return G_SOURCE_CONTINUE;
            call->prompt_given_up_ = true;
        }
        call->timed_out_ = true;
        g_cancellable_cancel(call->cancellable_);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_grace_over(gpointer data)
    {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    }

    // A cancelled call ends at once, but libsecret may need a turn of the loop to say so.
    void wait_after_cancel()
    {
        // over lives on this frame; the source is destroyed before return, so its callback can
        // never write to it afterwards.
        bool over = false;
        GSource* grace = g_timeout_source_new(GRACE_AFTER_CANCEL_MS);
        g_source_set_callback(grace, on_grace_over, &over, nullptr);
        g_source_attach(grace, keyring_.context_);
        while (!ending_->result && !over)
            g_main_context_iteration(keyring_.context_, TRUE);
        g_source_destroy(grace);
        g_source_unref(grace);
    }

    Keyring& keyring_;
    GCancellable* cancellable_;
    // Shared with the copy that on_done owns.
    std::shared_ptr<Ending> ending_ = std::make_shared<Ending>();
    bool timed_out_ = false;
    bool prompt_given_up_ = false;
};

Keyring::Keyring(int timeout_ms, int prompt_limit_ms)
    : timeout_ms_(timeout_ms),
      prompt_limit_ms_(prompt_limit_ms),
      context_(g_main_context_new()),
      prompts_(std::make_unique<OpenPrompts>())
{
}

Keyring::~Keyring()
{
    // Also clears the service's prompts pointer, which points into prompts_, before prompts_ is
    // destroyed.
    forget_service();
    // Calls given up on may still hold the context; it goes with its last reference.
    g_main_context_unref(context_);
}

QString Keyring::no_answer_text() const
{
    // Integer division: 5000 ms reads as 5 seconds, 1500 ms as 1.
    return QString("The desktop keyring did not answer within %1 seconds.").arg(timeout_ms_ / 1000);
}

QString Keyring::given_up(const Call& call)
{
    // A prompt nobody answered does not start the rest: only a silent service does.
    if (call.prompt_given_up())
        return "Nobody answered the desktop keyring's dialog in time.";
    resting_since_.start();
    return no_answer_text();
}

QString Keyring::failure_text(const QString& error) const
{
    return "The desktop keyring failed: " + error;
}

void Keyring::forget_service()
{
    if (!service_)
        return;
    // Cleared before the unref so that prompts raised through this object afterwards no longer
    // touch prompts_.
    reinterpret_cast<KestruneSecretService*>(service_)->prompts = nullptr;
    g_object_unref(service_);
    service_ = nullptr;
}

Outcome<SecretService*> Keyring::service()
{
    // For 30000 ms after a silent call, every method fails here without reaching the bus. After
    // that the timer is invalidated so later calls try again.
    if (resting_since_.isValid() && !resting_since_.hasExpired(REST_AFTER_SILENCE_MS))
        return Outcome<SecretService*>::failed(no_answer_text());
    resting_since_.invalidate();
    if (service_)
        return service_;
    Call call(*this);
    GAsyncResult* result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        // Passing the subtype makes libsecret create an instance whose prompts go through
        // perform_prompt.
        secret_service_open(kestrune_secret_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                            cancellable, done, data);
    });
    GError* error = nullptr;
    SecretService* opened = result ? secret_service_open_finish(result, &error) : nullptr;
    const ErrorPtr owned_error(error);
    // A service that opened only during the grace period is released; the call still counts as
    // given up.
    if (call.timed_out()) {
        if (opened)
            g_object_unref(opened);
        return Outcome<SecretService*>::failed(given_up(call));
    }
    if (!opened)
        return Outcome<SecretService*>::failed(failure_text(text_of(error)));
    // Prompts are counted only from here on, since _init leaves the pointer null while the service
    // is opening.
    reinterpret_cast<KestruneSecretService*>(opened)->prompts = prompts_.get();
    service_ = opened;
    return service_;
}

Outcome<> Keyring::check_reachable()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const Outcome<SecretService*> opened = service();
    if (!opened.ok())
        return Outcome<>::failed(opened.error());
    Call call(*this);
    GAsyncResult* result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_collection_for_alias(opened.value(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                    cancellable, done, data);
    });
    GError* error = nullptr;
    SecretCollection* collection = result ? secret_collection_for_alias_finish(result, &error) : nullptr;
    const ErrorPtr owned_error(error);
    // A null collection without an error means the service has no default alias.
    const bool has_default = collection != nullptr;
    if (collection)
        g_object_unref(collection);
    if (call.timed_out())
        return Outcome<>::failed(given_up(call));
    // Only an error from the service drops the cached service; a missing default keeps it.
    if (error) {
        forget_service();
        return Outcome<>::failed(failure_text(text_of(error)));
    }
    if (!has_default)
        return Outcome<>::failed("The desktop keyring has no default keyring to keep secrets in.");
    return Done{};
}

Outcome<std::vector<KeyringItem>> Keyring::search(const KeyringAttributes& attributes)
{
    using Items = std::vector<KeyringItem>;
    const std::lock_guard<std::mutex> lock(mutex_);
    const Outcome<SecretService*> opened = service();
    if (!opened.ok())
        return Outcome<Items>::failed(opened.error());
    // After the user turned down an unlock, reads do not ask again at once: every row of the
    // server list would bring the dialog back.
    const bool may_unlock = !unlock_declined_since_.isValid()
        || unlock_declined_since_.hasExpired(REST_AFTER_SILENCE_MS);
    // LOAD_SECRETS lets item_of read each secret, ALL returns every match rather than one, and
    // UNLOCK asks for unlocking only when allowed.
    const int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS | (may_unlock ? SECRET_SEARCH_UNLOCK : 0);
    const HashTablePtr table = hash_table_of(attributes);
    Call call(*this);
    GAsyncResult* result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_search(opened.value(), nullptr, table.get(), SecretSearchFlags(flags),
                              cancellable, done, data);
    });
    GError* error = nullptr;
    // The list holds one reference per item, each dropped once item_of has copied it.
    GList* list = result ? secret_service_search_finish(opened.value(), result, &error) : nullptr;
    const ErrorPtr owned_error(error);
    Items items;
    for (GList* it = list; it; it = it->next) {
        items.push_back(item_of(SECRET_ITEM(it->data)));
        g_object_unref(it->data);
    }
    g_list_free(list);
    if (call.timed_out())
        return Outcome<Items>::failed(given_up(call));
    if (error) {
        forget_service();
        return Outcome<Items>::failed(failure_text(text_of(error)));
    }
    // An item still locked after an unlock was asked for starts the rest on reads. Reads without
    // unlock never restart it, so the rest ends 30 s after the last refusal.
    for (const KeyringItem& item : items) {
        if (item.locked && may_unlock)
            unlock_declined_since_.start();
    }
    return items;
}

Outcome<> Keyring::store(const KeyringAttributes& attributes, const QString& label,
                         const QByteArray& secret, const QString& content_type)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const Outcome<SecretService*> opened = service();
    if (!opened.ok())
        return Outcome<>::failed(opened.error());
    const HashTablePtr table = hash_table_of(attributes);
    const QByteArray label_text = label.toUtf8();
    const QByteArray type = content_type.toUtf8();
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), type.constData());
    Call call(*this);
    GAsyncResult* result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_store(opened.value(), nullptr, table.get(), SECRET_COLLECTION_DEFAULT,
                             label_text.constData(), value, cancellable, done, data);
    });
    // Released whether or not the store ended.
    secret_value_unref(value);
    GError* error = nullptr;
    const bool stored = result && secret_service_store_finish(opened.value(), result, &error);
    const ErrorPtr owned_error(error);
    if (call.timed_out())
        return Outcome<>::failed(given_up(call));
    if (!stored) {
        // A cancellation that did not come from the deadline is reported as a locked keyring, and
        // the cached service is kept.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return Outcome<>::failed("The desktop keyring stayed locked.");
        forget_service();
        return Outcome<>::failed(failure_text(text_of(error)));
    }
    return Done{};
}

Outcome<> Keyring::remove(const std::vector<KeyringItem>& items)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const Outcome<SecretService*> opened = service();
    if (!opened.ok())
        return Outcome<>::failed(opened.error());
    // Each item costs a search and a deletion, each with its own time-out.
    for (const KeyringItem& item : items) {
        // Found again by its attributes, which other items may share or hold more of, and taken
        // by its object path alone.
        const HashTablePtr table = hash_table_of(item.attributes);
        Call search(*this);
        GAsyncResult* result = search.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_search(opened.value(), nullptr, table.get(),
                                  SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                  cancellable, done, data);
        });
        GError* error = nullptr;
        GList* list = result ? secret_service_search_finish(opened.value(), result, &error) : nullptr;
        const ErrorPtr owned_error(error);
        // Only the first item with the same path is kept. Every other entry is wrapped too, so its
        // reference is dropped at the end of its iteration.
        std::unique_ptr<SecretItem, ObjectDeleter> match;
        for (GList* it = list; it; it = it->next) {
            std::unique_ptr<SecretItem, ObjectDeleter> found(SECRET_ITEM(it->data));
            const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(found.get()));
            if (!match && QString::fromUtf8(path) == item.path)
                match = std::move(found);
        }
        g_list_free(list);
        if (search.timed_out())
            return Outcome<>::failed(given_up(search));
        if (error) {
            forget_service();
            return Outcome<>::failed(failure_text(text_of(error)));
        }
        // A search that finds no item with the path counts as already deleted and is not an error.
        if (!match)
            continue;  // gone already
        Call deletion(*this);
        GAsyncResult* deleted = deletion.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_item_delete(match.get(), cancellable, done, data);
        });
        GError* delete_error = nullptr;
        const bool ok = deleted && secret_item_delete_finish(match.get(), deleted, &delete_error);
        const ErrorPtr owned_delete_error(delete_error);
        if (deletion.timed_out())
            return Outcome<>::failed(given_up(deletion));
        // Items before this one stay deleted and those after it are not tried. Unlike a search
        // error, this failure keeps the cached service.
        if (!ok)
            return Outcome<>::failed(failure_text(text_of(delete_error)));
    }
    return Done{};
}

}  // namespace platform::linux_backend
