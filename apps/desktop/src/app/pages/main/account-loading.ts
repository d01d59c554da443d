import { Injectable, inject } from '@angular/core';

import { AccountAnswerError } from '../../account/account-shape';
import { AuthService } from '../../account/auth.service';
import { pageLog } from '../../core/page-log';
import { UserTexts } from '../../core/user-texts';
import { NotificationsService, ZvNotification } from '../../ui/zv-ui';

/**
 * The main page's loads of the account, not awaited: the page and its menus
 * go on with the stored values whatever comes back. An answer the pages
 * cannot read is told to the user, once while its message is open.
 */
@Injectable({ providedIn: 'root' })
export class AccountLoading {
  private readonly auth = inject(AuthService);
  private readonly notifications = inject(NotificationsService);
  private readonly texts = inject(UserTexts);
  private told: ZvNotification | null = null;

  loadUser(): void {
    this.auth.loadUser().subscribe({ error: (error: unknown) => this.failed('Loading the user failed', error) });
  }

  loadWorkspaces(): void {
    this.auth.loadWorkspaces().subscribe({ error: (error: unknown) => this.failed('Loading the workspaces failed', error) });
  }

  private failed(what: string, error: unknown): void {
    console.error(what, error);
    if (!(error instanceof AccountAnswerError)) return;
    pageLog.error(`${what}: ${error.message}`).catch(() => undefined);
    if (this.told && this.notifications.notifications().some((shown) => shown.id === this.told?.id)) return;
    this.told = this.notifications.create({
      type: 'error',
      title: this.texts.get('account.unreadableTitle'),
      description: this.texts.get('account.unreadable'),
      timeout: null,
    });
  }
}
