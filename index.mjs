// The ES module entry: the same functions as the CommonJS entry (index.js), as named exports.
import { createRequire } from 'node:module';

const talvek = createRequire(import.meta.url)('./index.js');

export const { discoverProjects, findAffected, discoverProjectsAsync, findAffectedAsync, setLogLevel } = talvek;
export default talvek;
