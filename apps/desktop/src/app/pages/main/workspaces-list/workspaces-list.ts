import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { Router } from '@angular/router';

import { DesktopStorageService, Workspace } from '../../../account/desktop-storage.service';
import { APP_URL } from '../../../core/tokens';
import { AboutService } from '../../../updates/about.service';
import { UpdateService } from '../../../updates/update.service';
import { ZV_UI } from '../../../ui/zv-ui';
import { AccountLoading } from '../account-loading';
import { fixBackground } from '../workspace-avatar';

/** The header menu: the workspaces to switch between, About, the update check and sign-out. */
@Component({
  selector: 'app-workspaces-list',
  imports: [...ZV_UI],
  templateUrl: './workspaces-list.html',
  styleUrl: './workspaces-list.css',
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class WorkspacesList {
  private readonly storage = inject(DesktopStorageService);
  private readonly account = inject(AccountLoading);
  private readonly about = inject(AboutService);
  private readonly updates = inject(UpdateService);
  private readonly router = inject(Router);
  /** Workspace pictures come from the web application, not from the pages' own assets. */
  protected readonly avatarBaseUrl = `${inject(APP_URL)}/`;
  protected readonly fixBackground = fixBackground;

  protected readonly workspaces = this.storage.workspaces;
  protected readonly workspaceId = this.storage.workspaceId;

  /** The menu shows the stored list at once and follows the store when the reload lands. */
  reload(): void {
    this.account.loadWorkspaces();
  }

  setWorkspaceId(workspace: Workspace): void {
    this.storage.setWorkspaceId(workspace.id);
  }

  showAbout(): void {
    this.about.showAbout().catch((error: unknown) => console.error('Showing About failed', error));
  }

  checkUpdate(): void {
    void this.updates.checkUpdate(true);
  }

  async signOut(): Promise<void> {
    await this.storage.clearStorage();
    await this.router.navigateByUrl('/login');
  }
}
