// Filled in once the whole pass can run against the loopback servers.
