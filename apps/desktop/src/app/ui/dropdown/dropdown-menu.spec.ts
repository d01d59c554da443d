import { Component, provideZonelessChangeDetection, signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { ZvDropdownMenu, ZvDropdownMenuItem, ZvDropdownMenuTrigger } from './dropdown-menu';

@Component({
  imports: [ZvDropdownMenuTrigger, ZvDropdownMenu, ZvDropdownMenuItem],
  template: `
    <button
      id="trigger"
      zv-dropdown-menu-trigger
      [zvDropdownMenu]="menu"
      [zvCloseOnOutsideClick]="closeOnOutside()"
      (zvDropDownOpened)="opened = opened + 1"
    >
      Menu
    </button>
    <p id="outside" (click)="outsideClicks = outsideClicks + 1">elsewhere</p>
    <ng-template #menu let-menuRef>
      <zv-dropdown-menu>
        <zv-dropdown-menu-item id="about" (zvClick)="picked.push('about')">About Quorvel</zv-dropdown-menu-item>
        <zv-dropdown-menu-item id="locked" zvDisabled (zvClick)="picked.push('locked')">Locked</zv-dropdown-menu-item>
        <zv-dropdown-menu-item id="section" zvManualClose (zvClick)="picked.push('section')">Section</zv-dropdown-menu-item>
        <span id="custom" (click)="menuRef.close()">custom content</span>
      </zv-dropdown-menu>
    </ng-template>
  `,
})
class Host {
  readonly closeOnOutside = signal(true);
  opened = 0;
  outsideClicks = 0;
  picked: string[] = [];
}

describe('zv-dropdown-menu-trigger', () => {
  let fixture: ComponentFixture<Host>;
  const host = () => fixture.componentInstance;
  const find = (selector: string) => document.querySelector<HTMLElement>(selector);
  const click = (element: Element | null) => {
    element!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    fixture.detectChanges();
  };
  const isOpen = () => find('#about') !== null;

  beforeEach(() => {
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    fixture = TestBed.createComponent(Host);
    document.body.appendChild(fixture.nativeElement);
    fixture.detectChanges();
  });
  afterEach(() => fixture.destroy());

  it('a click on the trigger toggles the menu and announces each opening', () => {
    click(find('#trigger'));
    expect(isOpen()).toBe(true);
    expect(host().opened).toBe(1);
    expect(find('#trigger')!.getAttribute('aria-expanded')).toBe('true');
    click(find('#trigger'));
    expect(isOpen()).toBe(false);
    click(find('#trigger'));
    expect(host().opened).toBe(2);
  });

  it('an item emits and closes the menu', () => {
    click(find('#trigger'));
    click(find('#about'));
    expect(host().picked).toEqual(['about']);
    expect(isOpen()).toBe(false);
  });

  it('a disabled item neither emits nor closes the menu', () => {
    click(find('#trigger'));
    click(find('#locked'));
    expect(host().picked).toEqual([]);
    expect(isOpen()).toBe(true);
    expect(find('#locked')!.getAttribute('aria-disabled')).toBe('true');
  });

  it('an item with manual close emits and leaves the menu open', () => {
    click(find('#trigger'));
    click(find('#section'));
    expect(host().picked).toEqual(['section']);
    expect(isOpen()).toBe(true);
  });

  it('the content can close the menu through the handle it is given', () => {
    click(find('#trigger'));
    click(find('#custom'));
    expect(isOpen()).toBe(false);
  });

  it('a click outside closes the menu and goes no further', () => {
    click(find('#trigger'));
    click(find('#outside'));
    expect(isOpen()).toBe(false);
    expect(host().outsideClicks).toBe(0);
    // Once closed, outside clicks reach the page again.
    click(find('#outside'));
    expect(host().outsideClicks).toBe(1);
  });

  it('stays open on outside clicks when told to', () => {
    host().closeOnOutside.set(false);
    fixture.detectChanges();
    click(find('#trigger'));
    click(find('#outside'));
    expect(isOpen()).toBe(true);
    expect(host().outsideClicks).toBe(1);
  });

  it('closes when its trigger goes away', () => {
    click(find('#trigger'));
    fixture.destroy();
    expect(isOpen()).toBe(false);
  });
});
