// tallymed-cloud-dev: the local stand-in for the cloud backend. It speaks the same HTTP exchanges
// as the hosted service, on 127.0.0.1 by default, from a SQLite state file seeded with accounts,
// pharmacies and memberships. Its first line on stdout is "listening on http://HOST:PORT".
#include "cloud_server.h"
#include "cloud_store.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

// Set only from just after bind until run() returns, so the signal handler finds the server while
// it serves and null otherwise.
tallymed::clouddev::CloudServer* runningServer = nullptr;

// Handler for SIGINT and SIGTERM; asks the server to stop, after which main returns run()'s result
// as its exit code.
void stopOnSignal(int) {
    if (runningServer != nullptr) {
        runningServer->stop();
    }
}

const char* const usage =
    "Usage: tallymed-cloud-dev --seed SEED.json --state STATE.sqlite [--host 127.0.0.1] [--port 0]\n"
    "                          [--port-file PATH] [--token-lifetime SECONDS] [--snapshot-only]\n"
    "  --seed            accounts, pharmacies, memberships and the \"publishable_key\" to accept\n"
    "  --state           the SQLite file that keeps accounts, tokens, snapshots and revisions\n"
    "  --port            0 picks a free port; the first line on stdout names it\n"
    "  --port-file       also writes the chosen port to this file\n"
    "  --token-lifetime  access token lifetime in seconds (default 3600)\n"
    "  --snapshot-only   answer as a cloud without the change exchanges (health does not announce\n"
    "                    \"changes-v1\", the two change functions are unknown)\n"
    "Environment:\n"
    "  TALLYMED_CLOUD_TOKEN_SECRET  signs access tokens with this secret instead of the state file's own,\n"
    "                               so a gateway in front of the real functions can check them\n";

} // namespace

int main(int argc, char** argv) {
    std::string seedPath;
    std::string statePath;
    std::string host = "127.0.0.1";
    std::string portFile;
    int port = 0;
    int lifetime = 3600;
    bool snapshotOnly = false;
    // Options may come in any order; a repeated option keeps its last value, and any unrecognised
    // argument ends the program with code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value by advancing i, so the loop does not read
        // it again as an option; a last option with nothing after it exits with code 2.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n" << usage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--seed") {
            seedPath = value();
        } else if (arg == "--state") {
            statePath = value();
        } else if (arg == "--host") {
            host = value();
        } else if (arg == "--port") {
            // atoi turns text that is not a number into 0, so such a port means any free port; for
            // the lifetime it means refusal below.
            port = std::atoi(value().c_str());
        } else if (arg == "--port-file") {
            portFile = value();
        } else if (arg == "--token-lifetime") {
            lifetime = std::atoi(value().c_str());
        } else if (arg == "--snapshot-only") {
            snapshotOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        } else {
            std::cerr << "Unknown option " << arg << "\n" << usage;
            return 2;
        }
    }
    // Seed and state are required; a lifetime of zero or less, or a negative port, is refused.
    if (seedPath.empty() || statePath.empty() || lifetime <= 0 || port < 0) {
        std::cerr << usage;
        return 2;
    }
    try {
        std::ifstream in(seedPath, std::ios::binary);
        if (!in) {
            throw std::runtime_error("Cannot read the seed file " + seedPath);
        }
        // Parsing without exceptions turns malformed JSON into a discarded value, which is not an
        // object, so bad text gets the message below instead of a parser error.
        const auto seed = nlohmann::json::parse(in, nullptr, false);
        // value() gives null for a missing key, so a missing, non-text or empty key is refused
        // alike, e.g. {"publishable_key": 5}.
        if (!seed.is_object() || !seed.value("publishable_key", nlohmann::json()).is_string() ||
            seed["publishable_key"].get<std::string>().empty()) {
            throw std::runtime_error("The seed file must be a JSON object with a \"publishable_key\" text.");
        }
        tallymed::clouddev::CloudStore store(statePath);
        store.seed(seed);
        // Taken from the environment, not the command line, where any process could read it.
        const char* sharedSecret = std::getenv("TALLYMED_CLOUD_TOKEN_SECRET");
        tallymed::clouddev::CloudServer server(store, seed["publishable_key"].get<std::string>(), lifetime,
                                               sharedSecret != nullptr ? sharedSecret : "", snapshotOnly);
        // bind reports the port actually bound, the free one picked when 0 was asked; zero or less
        // means failure.
        const int bound = server.bind(host, port);
        if (bound <= 0) {
            throw std::runtime_error("Cannot listen on " + host + ":" + std::to_string(port));
        }
        if (!portFile.empty()) {
            // The temporary stream flushes and closes at the end of this statement, before the
            // stdout line, so the file is complete once that line appears.
            std::ofstream(portFile) << bound << "\n";
        }
        // std::endl flushes, so a process reading the pipe sees the port as soon as it is bound.
        std::cout << "listening on http://" << host << ":" << bound << std::endl;
        runningServer = &server;
        std::signal(SIGINT, stopOnSignal);
        std::signal(SIGTERM, stopOnSignal);
        const bool ok = server.run();
        // Cleared before the server is destroyed at the end of the try block, so a later signal
        // cannot reach it.
        runningServer = nullptr;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
