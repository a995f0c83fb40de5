// The session keyring as a check sees it, for the scripts/run checks that stand a keyring of
// their own for the user's:
//
//   tindrel_keyring_items store SERVICE ACCOUNT   stores the secret read from standard input as
//                                                 the application stores its items
//   tindrel_keyring_items list                    prints every item of every collection, one a
//                                                 line, sorted: collection, label, attributes and
//                                                 the SHA-256 of the secret, never the secret
//
// Two lists that compare equal mean that no item was added, removed, relabelled or given another
// secret.
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/keychain/SecretServiceKeychain.h"

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TextFree {
  void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, TextFree>;

bool failed(GError* raw, const char* what) {
  if (raw == nullptr) return false;
  const std::unique_ptr<GError, ErrorFree> error(raw);
  std::fprintf(stderr, "tindrel_keyring_items: %s: %s\n", what, error->message);
  return true;
}

// One item: its attributes sorted by name, so that the line does not depend on hash order.
std::string describe(SecretCollection* collection, SecretItem* item) {
  std::string line = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  const Text label(secret_item_get_label(item));
  line += " label=";
  line += label ? label.get() : "";
  const std::unique_ptr<GHashTable, TableUnref> attributes(secret_item_get_attributes(item));
  std::vector<std::string> pairs;
  GHashTableIter iterator;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iterator, attributes.get());
  while (g_hash_table_iter_next(&iterator, &key, &value)) {
    pairs.push_back(std::string(static_cast<const char*>(key)) + "=" +
                    static_cast<const char*>(value));
  }
  std::sort(pairs.begin(), pairs.end());
  for (const std::string& pair : pairs) line += " " + pair;

  GError* error = nullptr;
  secret_item_load_secret_sync(item, nullptr, &error);
  if (failed(error, "reading a secret")) return line + " secret=unreadable";
  const std::unique_ptr<SecretValue, ValueUnref> secret(secret_item_get_secret(item));
  if (!secret) return line + " secret=none";
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret.get(), &length);
  const Text digest(g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                                reinterpret_cast<const guchar*>(bytes), length));
  return line + " secret-sha256=" + digest.get();
}

int list() {
  GError* error = nullptr;
  const std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              nullptr, &error));
  if (failed(error, "reaching the Secret Service")) return 1;
  std::vector<std::string> lines;
  const std::unique_ptr<GList, ListFree> collections(secret_service_get_collections(service.get()));
  for (GList* node = collections.get(); node != nullptr; node = node->next) {
    auto* collection = static_cast<SecretCollection*>(node->data);
    secret_collection_load_items_sync(collection, nullptr, &error);
    if (failed(error, "loading a collection's items")) return 1;
    const std::unique_ptr<GList, ListFree> items(secret_collection_get_items(collection));
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
      lines.push_back(describe(collection, static_cast<SecretItem*>(entry->data)));
    }
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

int store(const std::string& service, const std::string& account) {
  std::string secret((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!secret.empty() && secret.back() == '\n') secret.pop_back();
  try {
    tindrel::platform::keychain::SecretServiceKeychain().write(service, account, secret);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tindrel_keyring_items: storing %s (%s): %s\n", service.c_str(),
                 account.c_str(), error.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && arguments[0] == "list") return list();
  if (arguments.size() == 3 && arguments[0] == "store") return store(arguments[1], arguments[2]);
  std::fprintf(stderr, "usage: tindrel_keyring_items list | store SERVICE ACCOUNT <SECRET\n");
  return 2;
}
