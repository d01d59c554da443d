// The program of QUORVEL_EXECUTABLE with its main page signed in, shared by
// the tests of one file: `signedInForTheseTests()` starts it before them and
// stops it after; `session` and `main` are read as live bindings.
import { after, before } from "node:test";

import { signIn, startSession } from "./capture.mjs";

export let session;
export let main;

export function signedInForTheseTests() {
  const executable = process.env.QUORVEL_EXECUTABLE;
  if (!executable) throw new Error("set QUORVEL_EXECUTABLE to the program to drive");
  before(async () => {
    session = await startSession(executable);
    main = await signIn(session);
  });
  after(() => session?.stop(process.exitCode));
}
