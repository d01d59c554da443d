/** What the chooser reads of a folder record. */
export interface FolderEntry {
  id: number | string;
  parentId?: number | string | null;
  kind?: string;
}

/** A folder as the chooser shows it: a top-level entry with its children, or a child. */
export type ShownFolder<F> = F & { isChild: boolean; children: ShownFolder<F>[] };

const hasParent = (folder: FolderEntry) => folder.parentId !== undefined && folder.parentId !== null;

/** The folders of the stored current workspace; empty when either is missing or nothing matches. */
export function workspaceFolders<F, W extends { id: unknown; Folders?: F[] | null }>(
  workspaces: readonly W[] | null | undefined,
  workspaceId: unknown,
): F[] {
  if (!workspaces || workspaceId === null || workspaceId === undefined) return [];
  return workspaces.find((workspace) => workspace.id === workspaceId)?.Folders ?? [];
}

/** The stored folder when the list holds it, else the default one, else none. */
export function shownFolder<F extends FolderEntry>(folders: readonly F[], folderId: unknown, fallback: F | undefined): F | undefined {
  return folders.find((folder) => folder.id === folderId) ?? fallback;
}

/**
 * Two levels: the entries whose parent is not in the list (none, or one
 * outside it) at the top, in list order, each followed by its direct
 * children in list order. Anything deeper is left out; an entry that is
 * both a child and a parent shows only as a child.
 */
export function folderTree<F extends FolderEntry>(folders: readonly F[]): ShownFolder<F>[] {
  const ids = new Set(folders.map((folder) => folder.id));
  return folders
    .filter((folder) => !hasParent(folder) || !ids.has(folder.parentId!))
    .map((top) => ({
      ...top,
      isChild: false,
      children: folders
        .filter((folder) => hasParent(folder) && folder.parentId === top.id)
        .map((child) => ({ ...child, isChild: true, children: [] })),
    }));
}

/** A "Section" is a heading, never a destination. */
export function isChoosable(folder: FolderEntry): boolean {
  return folder.kind !== 'Section';
}
