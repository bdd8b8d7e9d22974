#pragma once

// `kuv_fwsfx_gen trust [-q] [--stub TEMPLATE] [--add] --key NAME.pub [--key NAME.pub ...]
// -o STUB`: writes STUB, a copy of the template stub whose key table holds the keys of
// the public key files given, in their order. A stub that already trusts keys is taken
// as the template only with --add, and then keeps them, the new ones after.
// The exit status: 0 written, 1 refused or failed (one message), 2 a usage error.
int runTrust(int argc, char** argv, int first);
