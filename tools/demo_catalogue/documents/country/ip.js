var ip_abroad=1;
