// The auth SDK tests' view of the real quillo-server, started by the shared support (tests/support/server.mjs)
// on a free port with a temporary data folder, plus what these tests need around it: direct SQLite access for
// the operator-side data (balances, legacy ids, notifications written outside the application), the outbox
// folder, and owners signed up as the interface does it.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import * as support from '../../support/server.mjs';

export { PocketBase, serverBinary, newId, outcome, setUpBusiness, addEmployee } from '../../support/server.mjs';

export async function startServer(extraArgs = []) {
  const server = await support.startTempServer({ prefix: 'quillo-auth-', extraArgs });
  const { dataDir } = server;
  return {
    ...server,
    // Runs SQL on the server's database from outside, as an operator's tool would. Values are bound through
    // the sqlite3 shell's parameters, never pasted into the statement.
    sql(statement, params = {}) {
      const args = ['-cmd', '.timeout 5000'];
      for (const [k, v] of Object.entries(params)) {
        args.push('-cmd', `.parameter set ${k} ${sqlLiteral(v)}`);
      }
      args.push(path.join(dataDir, 'data.db'), statement);
      return execFileSync('sqlite3', args, { encoding: 'utf8' });
    },
    outbox() {
      let names = [];
      try {
        names = readdirSync(path.join(dataDir, 'outbox')).filter((n) => n.endsWith('.eml')).sort();
      } catch {
        return [];
      }
      return names.map((n) => readFileSync(path.join(dataDir, 'outbox', n), 'utf8'));
    },
  };
}

// A literal for `.parameter set`: numbers as they are, text quoted (the shell evaluates the value as SQL).
function sqlLiteral(v) {
  if (typeof v === 'number') return String(v);
  return `"'${String(v).replaceAll("'", "''")}'"`;
}

// Signs up an owner through the SDK with the fields the interface's sign-up sends, and signs them in.
export function signUp(server, email, password = 'motdepasse-1', extra = {}) {
  return support.signUp(server, email, password, {
    role: 'admin',
    businessId: '',
    assignedWorkspaceId: '',
    emailVisibility: true,
    verified: false,
    ...extra,
  });
}
