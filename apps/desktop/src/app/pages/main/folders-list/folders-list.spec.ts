import { HttpTestingController, TestRequest, provideHttpClientTesting } from '@angular/common/http/testing';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { environment } from '../../../../environments/environment';
import { resetAccountStorage } from '../../../../testing/account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../../../testing/fake-bridge';
import { withCredentialStore } from '../../../../testing/fake-credentials';
import { appProviders } from '../../../app.config';
import { DesktopStorageService, Folder, Workspace } from '../../../account/desktop-storage.service';
import { API_URL } from '../../../core/tokens';
import { FoldersList } from './folders-list';

const folder = (id: number, fields: Partial<Folder> = {}): Folder => ({
  id,
  parentId: null,
  locked: false,
  kind: 'Folder',
  name: `Folder ${id}`,
  icon: '📁',
  ...fields,
});

describe('folder chooser', () => {
  let core: FakeBridge;
  let fixture: ComponentFixture<FoldersList>;
  let storage: DesktopStorageService;

  const render = () => fixture.detectChanges();
  const chooser = () => fixture.nativeElement.querySelector('button.chooser') as HTMLButtonElement;
  /** Icon and name of an entry or of the button, a blank between them. */
  const words = (element: Element) =>
    [...element.querySelectorAll('span')]
      .filter((span) => !span.querySelector('span'))
      .map((span) => span.textContent!.trim())
      .filter(Boolean)
      .join(' ');
  const chooserText = () => words(chooser());
  const entries = () => [...document.querySelectorAll<HTMLElement>('zv-dropdown-menu-item.folder')];
  const shownEntries = () =>
    entries().map((entry) => `${entry.classList.contains('folder--child') ? '  ' : ''}${words(entry)}`);
  const entry = (id: number) => document.querySelector<HTMLElement>(`zv-dropdown-menu-item[data-folder-id="${id}"]`)!;
  const open = () => {
    chooser().click();
    render();
  };

  function workspaces(list: Workspace[], current: number | null) {
    storage.setWorkspaces(list);
    if (current !== null) storage.setWorkspaceId(current);
  }

  beforeEach(() => {
    resetAccountStorage();
    core = installFakeBridge('main');
    withCredentialStore(core, { access_token: 'access-1' });
    TestBed.configureTestingModule({
      providers: [...appProviders({ ...environment, no_sentry: true }), provideHttpClientTesting()],
    });
    storage = TestBed.inject(DesktopStorageService);
  });
  afterEach(() => {
    fixture?.destroy();
    removeFakeBridge();
    resetAccountStorage();
  });

  const create = () => {
    fixture = TestBed.createComponent(FoldersList);
    render();
  };

  it('shows two levels: parents outside the list at the top, grandchildren left out, Sections as headings', () => {
    workspaces(
      [
        {
          id: 1,
          name: 'Team',
          Folders: [
            folder(1, { name: 'Projects' }),
            folder(2, { name: 'Guides', kind: 'Section', icon: '🚫' }),
            folder(3, { name: 'Onboarding', parentId: 1 }),
            folder(4, { name: 'Week one', parentId: 3 }),
            folder(5, { name: 'Shared with me', parentId: 99, icon: '⭐' }),
          ],
        },
      ],
      1,
    );
    create();
    open();
    expect(shownEntries()).toEqual(['📁 Projects', '  📁 Onboarding', 'Guides', '⭐ Shared with me']);
    expect(entry(2).classList).toContain('folder--section');
    expect(entry(3).classList).toContain('folder--child');
    expect(entry(3).querySelector('.folder__icon')).not.toBeNull();
  });

  it('a Section cannot be chosen and keeps the menu open; a Folder is stored and closes it', () => {
    workspaces([{ id: 1, name: 'Team', Folders: [folder(1), folder(2, { kind: 'Section', name: 'Guides' })] }], 1);
    create();
    open();
    entry(2).click();
    render();
    expect(storage.getFolderId()).toBeNull();
    expect(entries()).toHaveLength(2);

    entry(1).click();
    render();
    expect(storage.getFolderId()).toBe(1);
    expect(entries()).toHaveLength(0);
    expect(chooserText()).toBe('📁 Folder 1');
  });

  it('shows the default folder, the first locked entry that has a parent, when none is stored for the workspace', () => {
    const folders = [
      folder(1, { locked: true, name: 'Root' }),
      folder(2, { parentId: 1, name: 'Open' }),
      folder(3, { locked: true, parentId: 1, name: 'My guides' }),
      folder(4, { locked: true, parentId: 1, name: 'Later' }),
    ];
    storage.setFolder(77); // a folder of another workspace
    storage.setWorkspaces([{ id: 1, name: 'Team', Folders: folders }]);
    localStorage.setItem('quorvel|workspace_id', '1');
    create();
    expect(chooserText()).toBe('📁 My guides');
  });

  it('the button is empty when the workspace holds neither the stored folder nor a default', () => {
    workspaces([{ id: 1, name: 'Team', Folders: [folder(1, { locked: true }), folder(2, { parentId: 1 })] }], 1);
    storage.setFolder(77);
    create();
    expect(chooserText()).toBe('');
    expect(chooser().querySelector('zv-icon')).toBeNull();
  });

  it('follows the stored workspace and folder as they change', () => {
    workspaces(
      [
        { id: 1, name: 'Team', Folders: [folder(1, { name: 'Alpha' })] },
        { id: 2, name: 'Home', Folders: [folder(2, { name: 'Beta' }), folder(3, { locked: true, parentId: 2, name: 'Mine' })] },
      ],
      null,
    );
    create();
    expect(chooserText()).toBe('');
    storage.setWorkspaceId(2);
    render();
    expect(chooserText()).toBe('📁 Mine');
    storage.setFolder(2);
    render();
    expect(chooserText()).toBe('📁 Beta');
  });

  it('opening the menu reloads the workspaces; the menu follows when the answer lands', async () => {
    workspaces([{ id: 1, name: 'Team', Folders: [folder(1)] }], 1);
    create();
    const http = TestBed.inject(HttpTestingController);
    const api = TestBed.inject(API_URL);
    open();
    expect(entries()).toHaveLength(1);
    let requests: TestRequest[] = [];
    await vi.waitFor(() => expect((requests = http.match(`${api}/workspaces`))).toHaveLength(1));
    requests[0].flush([{ id: 1, name: 'Team', Folders: [folder(1), folder(6, { parentId: 1, name: 'New' })] }]);
    render();
    expect(shownEntries()).toEqual(['📁 Folder 1', '  📁 New']);
  });

  it('explains itself in the help tooltip', () => {
    create();
    const help = fixture.nativeElement.querySelector('zv-icon.help') as HTMLElement;
    expect(help.getAttribute('data-icon')).toBe('question_mark_circle_solid');
    expect(help.style.color).toBe('var(--basic-400)');
    vi.useFakeTimers();
    try {
      help.dispatchEvent(new MouseEvent('mouseenter'));
      vi.advanceTimersByTime(10);
      render();
      expect(document.querySelector('.help-text')?.textContent).toBe('Select a Folder where Quorvel will be saved.');
    } finally {
      vi.useRealTimers();
    }
  });
});
