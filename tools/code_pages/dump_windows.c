/*
 * Prints the same table as the iconv dump, as UTF-16 units from MultiByteToWideChar for code page
 * argv[1]. MB_ERR_INVALID_CHARS makes invalid input return 0, printed as -1.
 */
#include <windows.h>
#include <stdio.h>
int main(int c, char**v){ UINT cp=atoi(v[1]); WCHAR w[8]; unsigned char b[2];
 for(int x=0x80;x<0x100;x++){b[0]=x;int k=MultiByteToWideChar(cp,MB_ERR_INVALID_CHARS,(char*)b,1,w,8);printf("%02x %d",x,k?k:-1);for(int i=0;i<k;i++)printf(" %x",w[i]);printf("\n");}
 for(int x=0x81;x<0xff;x++)for(int y=0x40;y<0xff;y++){b[0]=x;b[1]=y;int k=MultiByteToWideChar(cp,MB_ERR_INVALID_CHARS,(char*)b,2,w,8);printf("%02x%02x %d",x,y,k?k:-1);for(int i=0;i<k;i++)printf(" %x",w[i]);printf("\n");}
 return 0;}
