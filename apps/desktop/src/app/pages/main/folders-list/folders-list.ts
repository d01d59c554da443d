import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';

import { DesktopStorageService, Folder, Workspace, defaultFolder } from '../../../account/desktop-storage.service';
import { ZV_UI } from '../../../ui/zv-ui';
import { AccountLoading } from '../account-loading';
import { folderTree, isChoosable, shownFolder, workspaceFolders } from '../folder-tree';

/** The destination folder of the next guide, chosen from the current workspace's folders. */
@Component({
  selector: 'app-folders-list',
  imports: [...ZV_UI],
  templateUrl: './folders-list.html',
  styleUrl: './folders-list.css',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class FoldersList {
  private readonly storage = inject(DesktopStorageService);
  private readonly account = inject(AccountLoading);

  private readonly workspaces = this.storage.workspaces;
  private readonly workspaceId = this.storage.workspaceId;
  private readonly folderId = this.storage.folderId;

  private readonly workspace = computed(() =>
    (this.workspaces() ?? []).find((workspace) => workspace.id === this.workspaceId()),
  );
  readonly workspaceFolders = computed(() => workspaceFolders<Folder, Workspace>(this.workspaces(), this.workspaceId()));
  readonly selectedFolder = computed(() => {
    const workspace = this.workspace();
    return shownFolder(this.workspaceFolders(), this.folderId(), workspace ? defaultFolder(workspace) : undefined);
  });
  readonly workspaceFoldersWithChildren = computed(() => folderTree(this.workspaceFolders()));
  /** Each top-level entry followed by its children, as the menu lists them. */
  protected readonly menuEntries = computed(() =>
    this.workspaceFoldersWithChildren().flatMap((top) => [top, ...top.children]),
  );

  reload(): void {
    this.account.loadWorkspaces();
  }

  changeFolder(folder: Folder): void {
    if (isChoosable(folder)) this.storage.setFolder(folder.id);
  }

  protected readonly isChoosable = isChoosable;
}
