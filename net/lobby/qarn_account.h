// Signing in to the lobby server: the sign-in through the player's browser, the long-lived credential (player id and
// secret) kept in a small file, the short-lived session token it buys on later runs, the display name (handle) and
// signing out. Network work runs on a worker thread; the caller polls the state and the texts every frame.
//
// A "wss://" lobby is reached over TLS with the server's certificate checked (the credential and the session token
// travel in these exchanges); a "ws://" lobby, as used on a LAN or for development, over plain HTTP.
#pragma once

enum QarnAccountState : int {
    QARN_ACCOUNT_SIGNED_OUT = 0,
    QARN_ACCOUNT_SIGNING_IN = 1,
    QARN_ACCOUNT_SIGNED_IN = 2,
    QARN_ACCOUNT_ERROR = 3,
};

// An empty or missing path selects "netplay_secret" in the current directory.
void qarn_account_set_secret_path(const char* path);
// Host and port from the lobby URL; the first call also reads the secret file.
void qarn_account_init(const char* lobby_url);
// Every frame: starts the background session refresh once, when a credential is stored.
void qarn_account_pump();
int qarn_account_available();
// 0 when the sign-in started (a running job is asked to stop and waited for up to 2 s), -1 otherwise.
int qarn_account_login_begin();
int qarn_account_state();
// The texts stay valid on the calling thread until its next call of the same function.
const char* qarn_account_handle();
const char* qarn_account_username();
const char* qarn_account_error();
const char* qarn_account_session();
int qarn_account_sign_out();
// 0 when the change went through (or has not failed within 4 s), -1 otherwise (the error text says why).
int qarn_account_set_handle(const char* name);
// 1 when a browser opener accepted the http(s) URL, else 0.
int qarn_open_url(const char* url);

// Test support: forget everything (credential, state, texts, initialised flags) once no job runs. Returns -1 when a
// job is still running after 5 s.
int qarn_account_reset_for_tests();
