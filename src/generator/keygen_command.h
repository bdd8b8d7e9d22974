#pragma once

// `kuv_fwsfx_gen keygen [-q] -o NAME`: writes a new key pair, NAME.key (secret, mode
// 0600) and NAME.pub, refusing when either exists. Exit status 0, 1 after a failure's
// message, 2 after a usage error and the short usage.
int runKeygen(int argc, char** argv, int first);
