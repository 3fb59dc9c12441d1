// Uses every export of index.d.ts the way a caller would; compiled, never run:
//   tests/node_modules/.bin/tsc --noEmit --strict --target es2022 --module commonjs tests/types/check.ts
import * as talvek from '../..';
import {
  discoverProjects,
  discoverProjectsAsync,
  findAffected,
  findAffectedAsync,
  setLogLevel,
  type FindAffectedOptions,
  type FindAffectedResult,
  type Hop,
  type NapiProject,
  type NotAffected,
  type Project,
  type ProjectInput,
  type Reason,
  type TalvekError,
  type TalvekErrorKind,
} from '../..';

const projects: Project[] = discoverProjects('/repo');
const root: string = projects[0].root;
const configDependencies: string[] = projects[0].configDependencies;
// A project as discoverProjects returns it is a valid input, and an input needs no root.
const inputs: ProjectInput[] = [...projects, { name: 'a', sourceRoot: 'a', implicitDependencies: [], targets: [] }];
const legacy: NapiProject = inputs[1];
// @ts-expect-error an input is no output: its root may be missing
const notOutput: Project = legacy;

const options: FindAffectedOptions = {
  cwd: '/repo',
  base: 'main',
  projects: inputs,
  lockfileStrategy: 'full',
  rootTsconfigStrategy: 'ALIASES',
  explain: true,
  files: ['packages/a/src/index.ts'],
};
options.lockfileStrategy = 'Direct';
// @ts-expect-error not a lockfile strategy
options.lockfileStrategy = 'some';
// @ts-expect-error files are strings
options.files = [1];

const result: FindAffectedResult = findAffected(options);
const names: string[] = result.affectedProjects;

function describe(reason: Reason): string {
  switch (reason.kind) {
    case 'changedFile': return reason.file;
    case 'symbol': return reason.hops.map((hop: Hop) => `${hop.file}:${hop.line}:${hop.column} ${hop.uses} ${hop.barrels?.join() ?? ''}`).join() + reason.changed.name;
    case 'globalInput': return reason.input;
    case 'lockfile': return `${reason.package} ${reason.from ?? '-'} ${reason.to ?? '-'}`;
    case 'asset': return `${reason.asset}:${reason.line}`;
    case 'tsconfigAlias': return reason.alias;
    case 'dependency': return reason.project;
    case 'widened': return reason.why;
    case 'removed': return reason.name ?? reason.file;
  }
}
const explained: string[] = Object.values(result.reasons ?? {}).map(describe);
const skipped: NotAffected[] = result.notAffected ?? [];

async function later(): Promise<string[]> {
  const found: Project[] = await discoverProjectsAsync('/repo');
  const answer: FindAffectedResult = await findAffectedAsync({ cwd: '/repo', base: 'main', projects: found });
  try {
    await findAffectedAsync(options);
  } catch (error) {
    const { code, kind } = error as TalvekError;
    const known: TalvekErrorKind = kind;
    return [code, known];
  }
  return answer.affectedProjects;
}

setLogLevel('debug');
setLogLevel('WARN');
setLogLevel('Off');
// @ts-expect-error not a log level
setLogLevel('verbose');
const fromDefault: typeof findAffectedAsync = talvek.findAffectedAsync;

export { root, configDependencies, notOutput, names, explained, skipped, later, fromDefault };
