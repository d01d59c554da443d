import { folderTree, isChoosable, shownFolder, workspaceFolders } from './folder-tree';

interface TestFolder {
  id: number;
  name: string;
  parentId?: number | null;
  kind?: 'Folder' | 'Section';
  locked?: boolean;
}

const f = (id: number, parentId?: number | null, kind: 'Folder' | 'Section' = 'Folder'): TestFolder => ({
  id,
  name: `f${id}`,
  parentId,
  kind,
});

/** The tree as "id" for a top entry and "  id" for a child, in shown order. */
function shown(folders: TestFolder[]): string[] {
  return folderTree(folders).flatMap((top) => [
    `${top.id}`,
    ...top.children.map((child) => `  ${child.id}`),
  ]);
}

describe('folderTree', () => {
  it.each<[string, TestFolder[], string[]]>([
    ['top level only, in list order', [f(3), f(1, null), f(2)], ['3', '1', '2']],
    ['children under their parent, in list order', [f(5, 1), f(1), f(4, 1), f(2)], ['1', '  5', '  4', '2']],
    ['a parent outside the list puts the entry at the top', [f(1), f(7, 99), f(8, 7)], ['1', '7', '  8']],
    ['a grandchild is not shown', [f(1), f(2, 1), f(3, 2)], ['1', '  2']],
    ['a child that is also a parent shows only as a child', [f(2, 1), f(1), f(3, 2), f(4, 1)], ['1', '  2', '  4']],
    ['a child listed before its parent still goes under it', [f(10, 20), f(20)], ['20', '  10']],
    ['an empty list', [], []],
  ])('%s', (_, folders, tree) => {
    expect(shown(folders)).toEqual(tree);
  });

  it('marks children and keeps the records whole', () => {
    const [top] = folderTree([{ ...f(1), locked: true }, f(2, 1)]);
    expect(top).toMatchObject({ id: 1, name: 'f1', locked: true, isChild: false });
    expect(top.children).toEqual([{ ...f(2, 1), isChild: true, children: [] }]);
  });
});

describe('isChoosable', () => {
  it('a Section is a heading; a Folder can be chosen', () => {
    expect(isChoosable(f(1, null, 'Section'))).toBe(false);
    expect(isChoosable(f(1, null, 'Folder'))).toBe(true);
  });
});

describe('workspaceFolders', () => {
  const workspaces = [
    { id: 1, Folders: [f(11)] },
    { id: 2, Folders: [f(21), f(22)] },
    { id: 3 },
  ];

  it.each<[string, unknown, unknown, number[]]>([
    ['the matching workspace', workspaces, 2, [21, 22]],
    ['no stored workspaces', null, 2, []],
    ['no stored workspace id', workspaces, null, []],
    ['no workspace with that id', workspaces, 9, []],
    ['a workspace without folders', workspaces, 3, []],
    ['an id of another type does not match', workspaces, '2', []],
  ])('%s', (_, list, id, ids) => {
    const folders = workspaceFolders<TestFolder, { id: number; Folders?: TestFolder[] }>(
      list as typeof workspaces | null,
      id,
    );
    expect(folders.map((folder) => folder.id)).toEqual(ids);
  });
});

describe('shownFolder', () => {
  const folders = [f(1), f(2, 1)];
  it('the stored folder when the list holds it, else the fallback, else none', () => {
    expect(shownFolder(folders, 2, folders[0])?.id).toBe(2);
    expect(shownFolder(folders, 77, folders[0])?.id).toBe(1);
    expect(shownFolder(folders, null, undefined)).toBeUndefined();
    expect(shownFolder([], 2, undefined)).toBeUndefined();
  });
});
