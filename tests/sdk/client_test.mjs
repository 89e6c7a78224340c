// Drives the built daemon with the official MCP TypeScript SDK client over stdio, the way an
// agent host runs it: every answer must pass the SDK's own protocol and schema checks.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { CallToolResultSchema, ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';

const daemonPath = process.env.VESK_DAEMON;
if (!daemonPath) throw new Error('VESK_DAEMON must name the built vesk-daemon');
const readmePath = process.env.VESK_README;
if (!readmePath) throw new Error('VESK_README must name the README with the host configuration');

const catalogue = [
  'run_pipeline',
  'get_context',
  'get_impact_graph',
  'list_indexed_files',
  'session_recall',
  'session_log',
  'get_symbol',
  'get_dependencies',
  'get_file_summary',
  'get_project_overview',
  'get_git_diff_context',
  'compress_file',
];

const firstCommit = {
  'src/auth.js': `// Checks a user's password against the stored hash.
export function authenticate(user, password) {
  return hashPassword(password) === user.hash;
}

export function hashPassword(password) {
  return password.split('').reverse().join('');
}
`,
  'src/users.js': `import { authenticate } from './auth.js';

export class UserRepository {
  constructor() {
    this.users = new Map();
  }

  login(name, password) {
    const user = this.users.get(name);
    return user !== undefined && authenticate(user, password);
  }
}
`,
  'tools/report.py': `"""Summarises login attempts."""


class LoginReport:
    def __init__(self):
        self.attempts = []

    def record(self, name, ok):
        self.attempts.append((name, ok))


def count_failures(report):
    return sum(1 for _, ok in report.attempts if not ok)
`,
  'README.md': `# Demo service

## Installation

Run the service with node.

## Authentication

Passwords are checked by authenticate in src/auth.js.
`,
};

const secondCommit = {
  'src/auth.js': `${firstCommit['src/auth.js']}
export function tokenExpired(token, now) {
  return token.expiresAt < now;
}
`,
};

const gitEnv = {
  ...process.env,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: 'Test',
  GIT_AUTHOR_EMAIL: 'test@example.invalid',
  GIT_COMMITTER_NAME: 'Test',
  GIT_COMMITTER_EMAIL: 'test@example.invalid',
};

function git(root, ...args) {
  execFileSync('git', args, { cwd: root, env: gitEnv, stdio: ['ignore', 'ignore', 'pipe'] });
}

function writeFiles(root, files) {
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(root, path, '..'), { recursive: true });
    writeFileSync(join(root, path), text);
  }
}

// A small git workspace with two commits and one uncommitted change, so that every diff has content.
function makeWorkspace() {
  const root = mkdtempSync(join(tmpdir(), 'vesk-sdk-'));
  git(root, 'init', '-q', '-b', 'main');
  writeFiles(root, firstCommit);
  git(root, 'add', '.');
  git(root, 'commit', '-q', '-m', 'first');
  writeFiles(root, secondCommit);
  git(root, 'commit', '-q', '-am', 'second');
  writeFileSync(join(root, 'tools/report.py'), `${firstCommit['tools/report.py']}\n# Touched.\n`);
  return root;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The answer of one tools/call, checked against the SDK's result schema; returns its one text.
async function callTool(client, name, args) {
  const result = await client.callTool({ name, arguments: args }, CallToolResultSchema);
  assert.notEqual(result.isError, true, `${name} reported an error: ${JSON.stringify(result)}`);
  assert.equal(result.content.length, 1, `${name} must answer with one content item`);
  const [content] = result.content;
  assert.equal(content.type, 'text');
  assert.equal(typeof content.text, 'string');
  return content.text;
}

describe('the MCP SDK client against vesk-daemon', () => {
  let root;
  let client;
  let transport;
  let daemonLog = '';

  before(async () => {
    root = makeWorkspace();
    transport = new StdioClientTransport({
      command: daemonPath,
      args: [],
      cwd: root,
      env: { ...gitEnv, HOME: root, VESK_WORKSPACE_ROOT: root },
      stderr: 'pipe',
    });
    transport.stderr.on('data', (chunk) => {
      daemonLog += chunk.toString();
    });
    client = new Client({ name: 'vesk-sdk-test', version: '1.0.0' });
    await client.connect(transport);
  });

  after(async () => {
    await client?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('connects and names the server', () => {
    assert.deepEqual(client.getServerVersion(), { name: 'vesK', version: '0.9.2' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  });

  it('answers ping with an empty result', async () => {
    assert.deepEqual(await client.ping(), {});
  });

  it('finds symbols once the start-up index is done', async () => {
    const deadline = Date.now() + 60_000;
    for (;;) {
      const answer = JSON.parse(await callTool(client, 'get_context', { query: 'authenticate' }));
      if (answer.count > 0) {
        assert.ok(answer.results.some((hit) => hit.symbol === 'authenticate' && hit.file === 'src/auth.js'));
        return;
      }
      assert.ok(Date.now() < deadline, `no symbols indexed within a minute; daemon log:\n${daemonLog}`);
      await sleep(250);
    }
  });

  it('lists exactly the twelve tools in catalogue order', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((tool) => tool.name),
      catalogue,
    );
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal(typeof tool.description, 'string', tool.name);
    }
  });

  const json = (text) => JSON.parse(text);
  // Each tool once, with arguments of every schema type, and a light check that the answer is its own.
  const calls = [
    [
      'run_pipeline',
      () => ({ task: 'fix the password check in authenticate', max_tokens: 4000, include_content: true }),
      (text) => assert.ok(json(text).pivot_files.some((file) => file.path === 'src/auth.js'), text),
    ],
    [
      'get_context',
      () => ({ query: 'UserRepository', limit: 5, kind_filter: 'class' }),
      (text) => assert.deepEqual(json(text).results.map((hit) => hit.file), ['src/users.js']),
    ],
    [
      'get_impact_graph',
      () => ({ symbol_id: 1, symbol_name: 'authenticate', max_depth: 2 }),
      (text) => assert.equal(json(text).symbol_id, 1),
    ],
    [
      'list_indexed_files',
      () => ({}),
      (text) => assert.ok(json(text).files.some((file) => file.path === 'tools/report.py'), text),
    ],
    [
      'session_recall',
      () => ({ query: 'password', limit: 5 }),
      (text) => assert.match(text, /fix the password check in authenticate/),
    ],
    [
      'session_log',
      () => ({ request: 'fix the password check', outcome: 'compared hashes', files: ['src/auth.js'] }),
      (text) => assert.equal(json(text).status, 'ok'),
    ],
    [
      'get_symbol',
      () => ({ name: 'authenticate', file_path: 'src/auth.js', compression_level: 1 }),
      (text) => assert.match(text, /export function authenticate\(user, password\)/),
    ],
    [
      'get_dependencies',
      () => ({ name: 'login', direction: 'out' }),
      (text) => assert.match(text, /`authenticate`/),
    ],
    ['get_file_summary', () => ({ file_path: 'tools/report.py' }), (text) => assert.match(text, /`count_failures`/)],
    ['get_project_overview', () => ({}), (text) => assert.match(text, /`src\/users\.js`/)],
    [
      'get_git_diff_context',
      () => ({ base_ref: 'HEAD~1' }),
      (text) => assert.ok(json(text).changed_files.some((file) => file.path === 'src/auth.js'), text),
    ],
    [
      'compress_file',
      () => ({ path: join(root, 'src/users.js'), compression_level: 2 }),
      (text) => assert.match(json(text).compressed_text, /class UserRepository/),
    ],
    ['get_token_usage', () => ({}), (text) => assert.ok(json(text).queries_count > 0, text)],
  ];

  for (const [name, args, check] of calls) {
    it(`calls ${name}`, async () => {
      check(await callTool(client, name, args()));
    });
  }

  // The SDK's stdio transport drops the connection at a line longer than its 10 MiB read buffer.
  // The daemon refuses such a reply with an error saying how to ask for less, and a file too large
  // to answer with is refused by its size; either way the same connection goes on answering.
  const refusals = [
    [
      'a reply that escaping makes too long',
      'controls.txt',
      (path) => writeFileSync(path, Buffer.alloc(2 << 20, 1)),
      () =>
        /^Reply too large: the reply to compress_file would be \d+ bytes, over the limit of 8388608 bytes; ask for a skeleton \(compression_level 2\) or a smaller file$/,
    ],
    [
      'a file too large to answer with',
      'huge.txt',
      (path) => {
        writeFileSync(path, '');
        truncateSync(path, 9 << 20);
      },
      (path) =>
        `File '${path}' is 9437184 bytes, over the limit of 8388608 bytes that compress_file reads; ask for a smaller file`,
    ],
  ];

  for (const [what, name, write, message] of refusals) {
    it(`refuses ${what} and keeps the connection`, async () => {
      const path = join(root, name);
      write(path);
      await assert.rejects(
        client.callTool({ name: 'compress_file', arguments: { path, compression_level: 0 } }, CallToolResultSchema),
        (error) => {
          assert.ok(error instanceof McpError, String(error));
          assert.equal(error.code, ErrorCode.InternalError);
          const expected = message(path);
          if (expected instanceof RegExp) assert.match(error.data, expected);
          else assert.equal(error.data, expected);
          return true;
        },
      );
      assert.deepEqual(await client.ping(), {});
      const answer = JSON.parse(await callTool(client, 'get_context', { query: 'authenticate' }));
      assert.ok(answer.count > 0, JSON.stringify(answer));
    });
  }

  // A tool failure must reach the client as a JSON-RPC error, never as a result flagged isError.
  it('turns a tool failure into a protocol error', async () => {
    await assert.rejects(client.callTool({ name: 'get_context', arguments: {} }, CallToolResultSchema), (error) => {
      assert.ok(error instanceof McpError, String(error));
      assert.equal(error.code, ErrorCode.InternalError);
      assert.equal(error.data, "Missing 'query' parameter");
      return true;
    });
  });
});

// The host configuration that the README gives, started the way a host starts it: its command and
// environment with only the two placeholder paths filled in.
describe('the README host configuration', () => {
  const readme = readFileSync(readmePath, 'utf8');
  const blocks = [...readme.matchAll(/```json\n([\s\S]*?)```/g)].map((match) => JSON.parse(match[1]));
  const configs = blocks.filter((block) => block.mcpServers !== undefined);

  it('is one mcpServers entry naming the built daemon and the workspace root', () => {
    assert.equal(configs.length, 1);
    const servers = Object.values(configs[0].mcpServers);
    assert.equal(servers.length, 1);
    assert.equal(servers[0].command, '/path/to/vesk/build/vesk-daemon');
    assert.deepEqual(Object.keys(servers[0].env), ['VESK_WORKSPACE_ROOT']);
  });

  it('starts a daemon that a client can use', async () => {
    const [server] = Object.values(configs[0].mcpServers);
    const root = mkdtempSync(join(tmpdir(), 'vesk-host-'));
    const placeholders = { '/path/to/vesk/build/vesk-daemon': daemonPath, '/path/to/workspace': root };
    const fill = (text) => placeholders[text] ?? text;
    const transport = new StdioClientTransport({
      command: fill(server.command),
      args: (server.args ?? []).map(fill),
      env: {
        ...gitEnv,
        HOME: root,
        ...Object.fromEntries(Object.entries(server.env).map(([name, value]) => [name, fill(value)])),
      },
      stderr: 'pipe',
    });
    const client = new Client({ name: 'vesk-host-config-test', version: '1.0.0' });
    try {
      await client.connect(transport);
      assert.deepEqual(await client.ping(), {});
      assert.deepEqual((await client.listTools()).tools.map((tool) => tool.name), catalogue);
    } finally {
      await client.close();
      rmSync(root, { recursive: true, force: true });
    }
  });
});
